#pragma once
// Which folders a lock may take, and the one path form it takes them under.
#include <expected>
#include <string>
#include <string_view>

namespace vault_engine {

// The folder's plain path form (plain_folder_path) when a lock may take it, with `root` the
// library the container goes to. Refused: a path with no plain form ("不支持这种形式的文件夹路径，
// 请使用带盘符的路径"), a system folder as the folder-icon commands know them
// ("不允许加密系统目录"), the program's own data folders and what holds them
// ("不能加密本软件的数据目录"), and a library root, what lies in one or what holds one
// ("不能加密保管库所在的目录").
[[nodiscard]] std::expected<std::string, std::string> lockable_folder(std::string_view folder,
                                                                      std::string_view root);

}  // namespace vault_engine
