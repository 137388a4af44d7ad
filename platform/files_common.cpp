// File helpers the same on every system, on top of the platform's own calls.
#include "platform.h"

// Reads and writes whole files, lists directories and adds up tree sizes through the platform's
// calls. ReadSmallFile relies on ReadFileBytes for its bound, and TreeBytes descends through
// ListDirectory and JoinPath. Failures come back as false, an empty string or a smaller total,
// without a reason.
std::string JoinPath(const std::string& directory, const std::string& name) {
  return directory + kPathSeparator + name;
}

// On false, data may still hold the chunks read before the failure.
bool ReadFileBytes(const std::string& path, std::string* data, uint64_t limit) {
  data->clear();
  FILE* file = OpenFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  std::size_t count;
  bool fits = true;
  while (fits && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Checked before appending, so data never outgrows the limit: with limit 10, 10 bytes pass and
    // 11 fail.
    fits = data->size() + count <= limit;
    if (fits) data->append(buffer, count);
  }
  const bool read = fits && !std::ferror(file);
  std::fclose(file);
  return read;
}

std::string ReadSmallFile(const std::string& path, uint64_t limit) {
  std::string data;
  // A failed read and an empty file look the same to the caller.
  return ReadFileBytes(path, &data, limit) ? data : "";
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  const std::string temporary = path + ".new";
  FILE* file = OpenFile(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // fclose is evaluated first, so the file is closed on every path; it also flushes, so its
  // failure means an incomplete write.
  if (std::fclose(file) != 0 || !written || !RenameReplacing(temporary.c_str(), path.c_str())) {
    DeleteFilePath(temporary.c_str());
    return false;
  }
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  DirectoryListing* listing = OpenDirectoryListing(directory.c_str());
  if (listing == nullptr) return false;
  DirectoryEntry entry;
  while (NextDirectoryEntry(listing, &entry)) {
    // TreeBytes would recurse without end on these two.
    if (entry.name != "." && entry.name != "..") entries->push_back(entry);
  }
  CloseDirectoryListing(listing);
  return true;
}

uint64_t TreeBytes(const std::string& directory) {
  uint64_t total = 0;
  std::vector<DirectoryEntry> entries;
  // A directory that cannot be listed counts as 0.
  ListDirectory(directory, &entries);
  for (const DirectoryEntry& entry : entries) {
    if (entry.isLink) continue;
    const std::string path = JoinPath(directory, entry.name);
    const int64_t size = entry.isDirectory ? static_cast<int64_t>(TreeBytes(path)) : RegularFileSize(path.c_str());
    if (size > 0) total += static_cast<uint64_t>(size);
  }
  return total;
}
