// The runtime archive: the runtime with the dependency jars, the added folders and files, the
// packed JVM options and settings. Files of some size are deflated on every core at once and
// written in order as they are done, as a runtime of a hundred megabytes takes seconds on one.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "pack_steps.h"
#include "platform.h"
#include "zip.h"
#include "zlib.h"

namespace {

// Smaller files cost less to deflate than to hand to another thread.
constexpr int64_t kParallelBytes = 64 << 10;

uLong DosNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return static_cast<uLong>(((local->tm_year - 80) << 25) | ((local->tm_mon + 1) << 21) | (local->tm_mday << 16) |
                            (local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
}

// One entry to write: from memory, from a file, or a folder.
struct PlannedEntry {
  std::string name;
  const std::string* data = nullptr;
  std::string file;  // empty for data or a folder without one of its own
  bool directory = false;
};

// A piece of a file deflated ahead of its turn. A file is cut into pieces that are deflated at
// once, each primed with the 32 KiB before it and ended on a byte boundary (a sync flush), the
// last one finished, so that the pieces in order are one deflate stream, as pigz makes it.
constexpr int64_t kPieceBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 32 << 10;

struct Deflated {
  bool good = false;
  std::string bytes;  // raw deflate
  uLong crc = 0;
  uint64_t size = 0;
};

struct Piece {
  std::string file;
  int64_t offset = 0;
  bool last = false;
};

bool DeflatePiece(const Piece& piece, Deflated* out) {
  FILE* in = OpenFile(piece.file.c_str(), "rb");
  if (in == nullptr) return false;
  const long window = static_cast<long>(std::min<int64_t>(piece.offset, kWindowBytes));
  std::vector<unsigned char> input(static_cast<std::size_t>(window + kPieceBytes) + 1);
  bool good = std::fseek(in, static_cast<long>(piece.offset - window), SEEK_SET) == 0;
  const std::size_t count = good ? std::fread(input.data(), 1, input.size(), in) : 0;
  good = good && !std::ferror(in) && count >= static_cast<std::size_t>(window);
  // The piece is what the file holds up to the next piece's start, or to its end when last.
  const std::size_t length = count < static_cast<std::size_t>(window) ? 0
                             : std::min<std::size_t>(count - window, static_cast<std::size_t>(kPieceBytes));
  good = good && (piece.last ? count - window <= static_cast<std::size_t>(kPieceBytes) : length == kPieceBytes);
  std::fclose(in);
  z_stream stream = {};
  if (!good || deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  if (window > 0) deflateSetDictionary(&stream, input.data(), static_cast<uInt>(window));
  out->crc = crc32(crc32(0, nullptr, 0), input.data() + window, static_cast<uInt>(length));
  out->size = length;
  std::vector<unsigned char> output(deflateBound(&stream, static_cast<uLong>(length)) + 64);
  stream.next_in = input.data() + window;
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
  good = piece.last ? status == Z_STREAM_END : status == Z_OK && stream.avail_in == 0;
  out->bytes.assign(reinterpret_cast<const char*>(output.data()), output.size() - stream.avail_out);
  deflateEnd(&stream);
  out->good = good;
  return good;
}

// One entry written from memory, from a file or from bytes deflated before, with Unix
// permissions where this system has them (the launcher keeps the execute bit of the runtime's
// helper programs).
bool AddEntry(zipFile out, const PlannedEntry& entry, const std::vector<Deflated>* pieces) {
  constexpr uLong kMadeOnUnix = 3 << 8;
  const std::string* file = entry.file.empty() ? nullptr : &entry.file;
  const bool directory = entry.directory;
  zip_fileinfo info = {};
  info.dosDate = DosNow();
  uLong madeBy = 20;
  if (HostTarget().fileModes) {
    // The file's own permissions (a script stays executable, a private file private).
    // Never writable by others or set-ID from the pack: CheckAddedFolder said so in a note.
    const uint32_t own = file != nullptr ? UnixFileMode(file->c_str()) & kPackedModeBits : 0;
    const uLong mode = directory ? 040000 | (own != 0 ? own : 0755) : 0100000 | (own != 0 ? own : 0644);
    info.external_fa = (mode << 16) | (directory ? 0x10 : 0);
    madeBy |= kMadeOnUnix;
  } else if (directory) {
    info.external_fa = 0x10;
  }
  if (zipOpenNewFileInZip4_64(out, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              directory ? 0 : Z_DEFLATED, directory ? 0 : Z_DEFAULT_COMPRESSION,
                              pieces != nullptr ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              madeBy, 0, 1) != ZIP_OK) {
    return false;
  }
  bool good = true;
  if (pieces != nullptr) {
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (const Deflated& piece : *pieces) {
      good = good && piece.good &&
             zipWriteInFileInZip(out, piece.bytes.data(), static_cast<unsigned>(piece.bytes.size())) == ZIP_OK;
      crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
      size += piece.size;
    }
    return zipCloseFileInZipRaw64(out, size, crc) == ZIP_OK && good;
  }
  if (entry.data != nullptr) {
    good = zipWriteInFileInZip(out, entry.data->data(), static_cast<unsigned>(entry.data->size())) == ZIP_OK;
  } else if (file != nullptr && !directory) {
    FILE* in = OpenFile(file->c_str(), "rb");
    good = in != nullptr;
    std::vector<char> buffer(1 << 16);
    std::size_t count;
    while (good && (count = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      good = zipWriteInFileInZip(out, buffer.data(), static_cast<unsigned>(count)) == ZIP_OK;
    }
    if (in != nullptr) {
      good = good && !std::ferror(in);
      std::fclose(in);
    }
  }
  return zipCloseFileInZip(out) == ZIP_OK && good;
}

// A folder, depth first, in name order, as the entries below the prefix.
bool PlanDirectory(const std::string& folder, const std::string& prefix, std::vector<PlannedEntry>* plan) {
  std::vector<DirectoryEntry> entries;
  if (!ListDirectory(folder, &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  plan->push_back({prefix + "/", nullptr, folder, true});
  for (const DirectoryEntry& item : entries) {
    const std::string name = prefix + "/" + item.name;
    const std::string path = JoinPath(folder, item.name);
    if (item.isDirectory && !item.isLink) {
      if (!PlanDirectory(path, name, plan)) return false;
    } else {
      // A link was checked to name a file inside the folder (CheckAddedFolder): packed as that file.
      plan->push_back({name, nullptr, path, false});
    }
  }
  return true;
}

// Writes the planned entries in order; the larger files are cut into pieces deflated ahead by
// as many threads as there are cores, each file waited for when its turn comes.
bool WritePlanned(zipFile out, const std::vector<PlannedEntry>& plan) {
  std::vector<Piece> pieces;
  std::vector<std::size_t> firstPiece(plan.size() + 1, 0);  // the pieces of entry i: [first[i], first[i + 1])
  for (std::size_t i = 0; i < plan.size(); ++i) {
    firstPiece[i] = pieces.size();
    const int64_t size = plan[i].directory || plan[i].file.empty() ? -1 : RegularFileSize(plan[i].file.c_str());
    // Pieces are found with fseek, whose offset is a long: 32 bits on Windows.
    const bool cut = size >= kParallelBytes && size < (int64_t{1} << 31);
    for (int64_t at = 0; cut && at < size; at += kPieceBytes) {
      pieces.push_back({plan[i].file, at, at + kPieceBytes >= size});
    }
  }
  firstPiece[plan.size()] = pieces.size();
  std::vector<Deflated> deflated(pieces.size());
  std::vector<char> ready(pieces.size(), 0);
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&]() {
    for (std::size_t k = next++; k < pieces.size() && !stop; k = next++) {
      DeflatePiece(pieces[k], &deflated[k]);
      std::lock_guard<std::mutex> lock(mutex);
      ready[k] = 1;
      done.notify_all();
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < std::min(cores, pieces.size()); ++i) workers.emplace_back(work);
  bool good = true;
  for (std::size_t i = 0; good && i < plan.size(); ++i) {
    if (firstPiece[i] == firstPiece[i + 1]) {
      good = AddEntry(out, plan[i], nullptr);
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&]() {
        return std::all_of(ready.begin() + firstPiece[i], ready.begin() + firstPiece[i + 1], [](char r) { return r; });
      });
    }
    std::vector<Deflated> own(std::make_move_iterator(deflated.begin() + firstPiece[i]),
                              std::make_move_iterator(deflated.begin() + firstPiece[i + 1]));
    good = AddEntry(out, plan[i], &own);
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  return good;
}

}  // namespace

std::string WriteRuntimeArchive(const RuntimeContents& contents, const std::string& destination) {
  zlib_filefunc64_def functions;
  FillArchiveFileFunctions(&functions);
  zipFile out = zipOpen2_64(destination.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (out == nullptr) return "can't write " + destination;
  bool good = true;
  // First, where the launcher reads it at every start for the price of one directory record.
  if (!contents.settings.empty()) good = AddEntry(out, {kPackedSettingsEntry, &contents.settings, "", false}, nullptr);
  std::vector<PlannedEntry> plan;
  if (!contents.zip.empty()) {
    unzFile in = OpenArchive(contents.zip);
    good = good && in != nullptr;
    if (in != nullptr) {
      // What the pack adds replaces entries of the same names.
      // A settings entry that failed above stays a failure.
      good = CopyArchiveEntries(in, out, [&contents](const std::string& name) {
        if (name == kJavaOptionsEntry || name == kPackedSettingsEntry) return false;
        for (const auto& file : contents.files) {
          if (file.first == name) return false;
        }
        return true;
      }) && good;
      unzClose(in);
    }
  } else {
    good = good && PlanDirectory(JoinPath(contents.image, kRuntimeFolder), kRuntimeFolder, &plan);
  }
  if (!contents.files.empty() || !contents.folders.empty()) {
    plan.push_back({kAddedJarFolder, nullptr, "", true});
    for (const auto& file : contents.files) plan.push_back({file.first, nullptr, file.second, false});
    for (const auto& added : contents.folders) good = good && PlanDirectory(added.second, added.first, &plan);
  }
  if (!contents.javaOptions.empty()) plan.push_back({kJavaOptionsEntry, &contents.javaOptions, "", false});
  good = good && WritePlanned(out, plan);
  good = zipClose(out, nullptr) == ZIP_OK && good;
  if (!good) {
    DeleteFilePath(destination.c_str());
    return "can't write the runtime archive " + destination;
  }
  return "";
}
