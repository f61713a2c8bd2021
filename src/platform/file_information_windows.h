// What the Windows units of the platform know of files: the sharing every handle on the
// log grants the writer, a file's identity and kind, and its metadata by path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/platform.h"
#include "platform/support_windows.h"

namespace ta {

// Handles of files that the writer shares with us: never in the way of its appending,
// truncating, renaming or deleting.
inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0};
}

// Neither a folder nor a device: what the attributes of a plain file look like.
inline bool plain_attributes(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Metadata of a path without reading it: links are followed, folders work too.
inline std::expected<BY_HANDLE_FILE_INFORMATION, SystemError> file_information(const std::filesystem::path& path) {
  const OwnedHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(last_error());
  return info;
}

}  // namespace ta
