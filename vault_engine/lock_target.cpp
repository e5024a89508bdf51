#include "vault_engine/lock_target.h"

#include <vector>

#include "core/app_paths.h"
#include "folder_icons/folder_paths.h"
#include "platform/path.h"
#include "vault_engine/path_rules.h"
#include "vault_store/library_catalog.h"

namespace vault_engine {

namespace {

// One inside the other, either way: locking either would move the other with it.
[[nodiscard]] bool overlaps(std::string_view a, std::string_view b) {
  return !b.empty() && (platform::path_starts_with(a, b) || platform::path_starts_with(b, a));
}

[[nodiscard]] bool overlaps_any(const std::vector<std::string>& forms,
                                const std::vector<std::string>& places) {
  for (const auto& f : forms)
    for (const auto& p : places)
      if (overlaps(f, p)) return true;
  return false;
}

}  // namespace

std::expected<std::string, std::string> lockable_folder(std::string_view folder,
                                                        std::string_view root) {
  // Judged by its text first: the checks below would look a share up (connect to it).
  auto plain = platform::path_form(folder) == platform::PathForm::Network
                   ? std::nullopt
                   : plain_folder_path(folder);
  if (!plain) return std::unexpected("不支持这种形式的文件夹路径，请使用带盘符的路径");
  // The folder as given and where it really is (links resolved), so that neither name slips by.
  std::vector<std::string> forms{*plain};
  auto canon = platform::canonicalize(*plain);
  if (canon) forms.push_back(platform::strip_verbatim(*canon));

  if (canon && folder_icons::is_protected_system_path(*canon))
    return std::unexpected("不允许加密系统目录");
  if (platform::path_kind(*plain) == platform::PathKind::DriveAbsolute &&
      folder_icons::is_protected_system_path(*plain))
    return std::unexpected("不允许加密系统目录");

  if (overlaps_any(forms, {core::app_data_dir(), vault_store::vault_data_dir()}))
    return std::unexpected("不能加密本软件的数据目录");

  std::vector<std::string> libraries = vault_store::list_library_roots();
  libraries.push_back(vault_store::default_library_dir());
  bool in_root = false;
  // A drive root is no library (its validation refuses it with its own text); a root inside the
  // folder is refused when the container is packed.
  if (platform::is_absolute(root) && !platform::parent(platform::normalize(root)).empty())
    for (const auto& f : forms)
      in_root = in_root || (platform::path_starts_with(f, root) && !platform::path_equals(f, root));
  if (in_root || overlaps_any(forms, libraries)) return std::unexpected("不能加密保管库所在的目录");
  return std::move(*plain);
}

}  // namespace vault_engine
