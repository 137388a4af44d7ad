// Archive reading through a window: minizip reads a zip's central directory a few bytes at a
// time, and each of those reads would otherwise be a system call (an unbuffered ReadFile on
// Windows). A window serves them from one large read; reads larger than a window go straight
// to the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform.h"

namespace {

// A stream's position after a seek from its start, its position or its end; -1 for an origin
// of no kind.
long Reposition(ZPOS64_T* position, ZPOS64_T offset, int origin, ZPOS64_T end) {
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      *position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      *position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      *position = end + offset;
      return 0;
    default:
      return -1;
  }
}

struct Window {
  ZPOS64_T start = 0;
  uLong length = 0;
  unsigned long lastUse = 0;
  unsigned char bytes[kArchiveWindowSize];
};

// Two windows, because extraction moves to and fro between the central directory at the end
// of the archive and each entry's data: one window would be refilled at every move.
struct WindowedStream {
  // A constructor, not aggregate initialisation, which would zero both windows at every open.
  WindowedStream(const zlib_filefunc64_def* innerFunctions, voidpf innerStream)
      : inner(innerFunctions), stream(innerStream) {}
  const zlib_filefunc64_def* inner;
  voidpf stream;
  ZPOS64_T position = 0;       // where the next read or write starts
  ZPOS64_T innerPosition = 0;  // where the inner stream stands
  bool innerPositionKnown = true;
  ZPOS64_T size = 0;
  bool sizeKnown = false;
  unsigned long uses = 0;
  Window windows[2];
};

Window* WindowHolding(WindowedStream* s, ZPOS64_T position) {
  for (Window& window : s->windows) {
    if (position >= window.start && position < window.start + window.length) {
      window.lastUse = ++s->uses;
      return &window;
    }
  }
  return nullptr;
}

bool MoveInner(WindowedStream* s, ZPOS64_T position) {
  if (s->innerPositionKnown && s->innerPosition == position) return true;
  if (s->inner->zseek64_file(s->inner->opaque, s->stream, position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
    s->innerPositionKnown = false;
    return false;
  }
  s->innerPosition = position;
  s->innerPositionKnown = true;
  return true;
}

uLong ReadInner(WindowedStream* s, void* buffer, uLong size) {
  if (!MoveInner(s, s->position)) return 0;
  const uLong count = s->inner->zread_file(s->inner->opaque, s->stream, buffer, size);
  s->innerPosition += count;
  return count;
}

voidpf ZCALLBACK OpenWindowed(voidpf opaque, const void* filename, int mode) {
  const auto* inner = static_cast<const zlib_filefunc64_def*>(opaque);
  voidpf stream = inner->zopen64_file(inner->opaque, filename, mode);
  if (stream == nullptr) return nullptr;
  auto* s = static_cast<WindowedStream*>(std::malloc(sizeof(WindowedStream)));
  if (s == nullptr) {
    inner->zclose_file(inner->opaque, stream);
    return nullptr;
  }
  new (s) WindowedStream(inner, stream);
  return s;
}

uLong ZCALLBACK ReadWindowed(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* s = static_cast<WindowedStream*>(stream);
  auto* out = static_cast<unsigned char*>(buffer);
  uLong total = 0;
  while (total < size) {
    if (Window* window = WindowHolding(s, s->position)) {
      const uLong offset = static_cast<uLong>(s->position - window->start);
      uLong count = window->length - offset;
      if (count > size - total) count = size - total;
      std::memcpy(out + total, window->bytes + offset, count);
      total += count;
      s->position += count;
      continue;
    }
    if (s->sizeKnown && s->position >= s->size) break;  // nothing to read there
    if (size - total >= kArchiveWindowSize) {
      const uLong count = ReadInner(s, out + total, size - total);
      total += count;
      s->position += count;
      break;
    }
    Window* oldest = s->windows[0].lastUse <= s->windows[1].lastUse ? &s->windows[0] : &s->windows[1];
    // Opening an archive searches its last 64 KiB backwards a kilobyte at a time, for the end
    // record and then for the large-archive locator: a window that ends where the file ends
    // serves that whole search from one read, where windows starting at each read position
    // would read the same tail again at every step.
    const ZPOS64_T tail = s->sizeKnown && s->size > kArchiveWindowSize ? s->size - kArchiveWindowSize : 0;
    oldest->start = s->sizeKnown && s->position >= tail ? tail : s->position;
    if (!MoveInner(s, oldest->start)) break;
    oldest->length = s->inner->zread_file(s->inner->opaque, s->stream, oldest->bytes, kArchiveWindowSize);
    s->innerPosition += oldest->length;
    oldest->lastUse = ++s->uses;
    if (s->position >= oldest->start + oldest->length) break;  // the file ends before the position
  }
  return total;
}

uLong ZCALLBACK WriteWindowed(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* s = static_cast<WindowedStream*>(stream);
  for (Window& window : s->windows) window.length = 0;
  s->sizeKnown = false;
  if (!MoveInner(s, s->position)) return 0;
  const uLong count = s->inner->zwrite_file(s->inner->opaque, s->stream, buffer, size);
  s->innerPosition += count;
  s->position += count;
  return count;
}

ZPOS64_T ZCALLBACK TellWindowed(voidpf, voidpf stream) { return static_cast<WindowedStream*>(stream)->position; }

long ZCALLBACK SeekWindowed(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<WindowedStream*>(stream);
  if (origin == ZLIB_FILEFUNC_SEEK_END && !s->sizeKnown) {
    if (s->inner->zseek64_file(s->inner->opaque, s->stream, 0, ZLIB_FILEFUNC_SEEK_END) != 0) return -1;
    s->size = s->inner->ztell64_file(s->inner->opaque, s->stream);
    s->innerPosition = s->size;
    s->innerPositionKnown = true;
    s->sizeKnown = true;
  }
  return Reposition(&s->position, offset, origin, s->size);
}

int ZCALLBACK CloseWindowed(voidpf, voidpf stream) {
  auto* s = static_cast<WindowedStream*>(stream);
  const int result = s->inner->zclose_file(s->inner->opaque, s->stream);
  s->~WindowedStream();
  std::free(s);
  return result;
}

int ZCALLBACK ErrorWindowed(voidpf, voidpf stream) {
  auto* s = static_cast<WindowedStream*>(stream);
  return s->inner->zerror_file(s->inner->opaque, s->stream);
}

}  // namespace

void WrapWithReadWindow(const zlib_filefunc64_def* inner, zlib_filefunc64_def* functions) {
  functions->zopen64_file = OpenWindowed;
  functions->zread_file = ReadWindowed;
  functions->zwrite_file = WriteWindowed;
  functions->ztell64_file = TellWindowed;
  functions->zseek64_file = SeekWindowed;
  functions->zclose_file = CloseWindowed;
  functions->zerror_file = ErrorWindowed;
  functions->opaque = const_cast<zlib_filefunc64_def*>(inner);
}

void FillArchiveFileFunctions(zlib_filefunc64_def* functions) {
  static const zlib_filefunc64_def system = [] {
    zlib_filefunc64_def plain;
    FillSystemArchiveFileFunctions(&plain);
    return plain;
  }();
  WrapWithReadWindow(&system, functions);
}

namespace {

struct SliceStream {
  voidpf inner;
  ZPOS64_T position;  // relative to the slice's start
};

voidpf ZCALLBACK OpenSlice(voidpf opaque, const void* filename, int mode) {
  auto* slice = static_cast<ArchiveSlice*>(opaque);
  voidpf inner = slice->system.zopen64_file(slice->system.opaque, filename, mode);
  if (inner == nullptr) return nullptr;
  return new SliceStream{inner, 0};
}

uLong ZCALLBACK ReadSlice(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  auto* slice = static_cast<ArchiveSlice*>(opaque);
  auto* s = static_cast<SliceStream*>(stream);
  if (s->position >= slice->length) return 0;
  if (size > slice->length - s->position) size = static_cast<uLong>(slice->length - s->position);
  if (slice->system.zseek64_file(slice->system.opaque, s->inner, slice->start + s->position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
    return 0;
  }
  const uLong count = slice->system.zread_file(slice->system.opaque, s->inner, buffer, size);
  s->position += count;
  return count;
}

uLong ZCALLBACK WriteSlice(voidpf, voidpf, const void*, uLong) { return 0; }  // read only

ZPOS64_T ZCALLBACK TellSlice(voidpf, voidpf stream) { return static_cast<SliceStream*>(stream)->position; }

long ZCALLBACK SeekSlice(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  return Reposition(&static_cast<SliceStream*>(stream)->position, offset, origin,
                    static_cast<ArchiveSlice*>(opaque)->length);
}

int ZCALLBACK CloseSlice(voidpf opaque, voidpf stream) {
  auto* slice = static_cast<ArchiveSlice*>(opaque);
  auto* s = static_cast<SliceStream*>(stream);
  const int result = slice->system.zclose_file(slice->system.opaque, s->inner);
  delete s;
  return result;
}

int ZCALLBACK ErrorSlice(voidpf opaque, voidpf stream) {
  auto* slice = static_cast<ArchiveSlice*>(opaque);
  return slice->system.zerror_file(slice->system.opaque, static_cast<SliceStream*>(stream)->inner);
}

// A file held open by the caller, as minizip's stream: opened and closed by its holder only.
voidpf ZCALLBACK OpenBorrowed(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadBorrowed(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<FILE*>(stream)));
}

uLong ZCALLBACK WriteBorrowed(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellBorrowed(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(TellStream(static_cast<FILE*>(stream)));
}

long ZCALLBACK SeekBorrowed(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return SeekStream(static_cast<FILE*>(stream), static_cast<int64_t>(offset), whence) == 0 ? 0 : -1;
}

int ZCALLBACK CloseBorrowed(voidpf, voidpf) { return 0; }

int ZCALLBACK ErrorBorrowed(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

void FillBorrowedFileFunctions(FILE* file, zlib_filefunc64_def* functions) {
  functions->zopen64_file = OpenBorrowed;
  functions->zread_file = ReadBorrowed;
  functions->zwrite_file = WriteBorrowed;
  functions->ztell64_file = TellBorrowed;
  functions->zseek64_file = SeekBorrowed;
  functions->zclose_file = CloseBorrowed;
  functions->zerror_file = ErrorBorrowed;
  functions->opaque = file;
}

}  // namespace

void FillArchiveSliceFunctions(ArchiveSlice* slice, zlib_filefunc64_def* functions) {
  if (slice->borrowed != nullptr) {
    FillBorrowedFileFunctions(slice->borrowed, &slice->system);
  } else {
    FillSystemArchiveFileFunctions(&slice->system);
  }
  slice->slice.zopen64_file = OpenSlice;
  slice->slice.zread_file = ReadSlice;
  slice->slice.zwrite_file = WriteSlice;
  slice->slice.ztell64_file = TellSlice;
  slice->slice.zseek64_file = SeekSlice;
  slice->slice.zclose_file = CloseSlice;
  slice->slice.zerror_file = ErrorSlice;
  slice->slice.opaque = slice;
  WrapWithReadWindow(&slice->slice, functions);
}
