#pragma once
// Starting the crash child (a program of its own, built beside the tests) for the cases that run
// a job in another process: killed at a step, or held at a file change while this one works.
#include <sys/types.h>
#include <unistd.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vault_engine::test {

// Starts `program` with `args`, in this process's environment less the test seams' own variables
// (a child sets its own) and less every variable starting with one of `drop`, plus `env`.
// Returns the child's process id.
inline pid_t start_child(const std::string& program, std::vector<std::string> args,
                         const std::vector<std::string>& env,
                         std::span<const char* const> drop = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool dropped = v.starts_with("BC_FS_") || v.starts_with("BC_VAULT_CRASH_AT=");
    for (const char* prefix : drop) dropped = dropped || v.starts_with(prefix);
    if (!dropped) env_text.emplace_back(v);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace vault_engine::test
