// Compound-file storage (see wyxdoc.h).
//
// Every handle of one file shares a WyxStorageHeader: the header record,
// the FAT and MiniFAT (pointer-style handle memory, so their sizes are
// known to the chain helpers) and, for a file being written, the directory
// in memory. Reading follows chains with every step checked against the
// table and the file; a chain that leaves its table, runs past the file or
// comes back to a sector it visited ends the read.
#include "host/wyxdoc.h"

#include <cstring>

#include "runtime/rt.h"

// One of these exists per opened or created file. The handle with tableOwner set frees it, while
// the copies made by CopyHandle borrow it, so every child storage and stream has to be closed
// before the owning storage handle.
struct WyxStorageHeader {
  WyxStorageHeaderRecord rec;
  uint32_t fatList[109];  // the header's FAT sector numbers
  uint32_t* fat;          // pointer-style handle memory
  uint32_t* miniFat;
  // Needed just while LoadTables gathers the FAT; freed and set to null once the FAT sectors are
  // read.
  uint32_t* difat;        // FAT sector numbers while loading
  WyxDirEntry* dir;       // written files: the directory in memory
  // Counts entries of a written file; a file being read takes its entry count from dirSectors,
  // four entries a sector.
  uint32_t entryCount;
  uint32_t dirCapacity;
  // Entry i lies in sector dirChain[i / 4], in slot i % 4 of 128 bytes.
  uint32_t* dirChain;     // read files: the directory's sectors, in order
  uint32_t dirSectors;
  // Leaves out the header's 512 bytes and counts a partial last sector as one. It stays 0 for a
  // written file, which is why the checks against it are skipped when writing is set.
  uint64_t fileSectors;   // read files: sectors the file holds
  uint32_t nextSector;    // written files: the next sector at the end of the file
  uint32_t writing;
  // The caller's own handle. FreeShared does not close it.
  WyxHandle file;         // the underlying file handle
};

namespace {

constexpr uint32_t kSector = 512;
// Eight mini sectors fit in one regular sector, the ratio behind the m / 8 and m % 8 arithmetic in
// wyxDocWriteToMiniFAT.
constexpr uint32_t kMini = 64;
// Streams of this size or larger are chained through the FAT, smaller ones through the MiniFAT.
// Reader and writer must choose by the same limit.
constexpr uint32_t kCutoff = 4096;
// Must equal kCutoff. The staging buffer is first flushed to regular sectors at exactly 4096
// bytes, so a stream still below the cutoff at close is wholly in the buffer and can go to mini
// sectors in one pass.
constexpr uint32_t kStaging = 4096;
// 31 characters and a terminator make 32 UTF-16 units, the 64 bytes of a directory entry's name
// field.
constexpr uint32_t kMaxName = 31;
// A written file holds at most this many sectors (2 GiB): sizes stay in
// the format's 32-bit fields with room to spare.
constexpr uint32_t kMaxWrittenSectors = 1u << 22;

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint8_t kRootClass[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                    0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
constexpr uint8_t kStorageClass[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Handle fields the compound-file layer keeps in the record's spare words.
uint32_t& TailSector(WyxHandle h) { return h->reserved[0]; }   // last sector of a written chain
// Times kSector this gives windowOffset, the stream position at which the staging buffer begins.
uint32_t& ChainLength(WyxHandle h) { return h->reserved[1]; }  // sectors in that chain
// Opens the way into docWrite and makes docClose flush. CopyHandle zeroes it, so a copy starts as
// a non-writer.
uint32_t& Writer(WyxHandle h) { return h->reserved[2]; }       // a stream made by wyxCreateStream

// The length comes from the memory block itself, so a table needs no separate count: a 512-byte
// block gives 128 entries. A null table gives 0, which makes every index test against it fail.
uint64_t TableEntries(const uint32_t* table) {
  return table ? GlobalSize(GlobalHandle(table)) / 4 : 0;
}

// Assembles the value byte by byte, so the result doesn't depend on the machine's byte order or on
// alignment. Each byte is widened first so that the shift by 24 is done unsigned.
uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads bytes of the underlying file through the handle with the entry
// mode cleared, so the buffered path serves them.
int64_t FileRead(WyxHandle h, int64_t at, void* buffer, int64_t n) {
  // The mode is put back on both outcomes, because the same handle may be in the middle of a
  // docRead that belongs to the entry. A seek that lands elsewhere leaves the result at -1.
  const uint32_t mode = h->entryMode;
  h->entryMode = 0;
  int64_t got = -1;
  if (wyxSeek(h, at, 0) == at) got = wyxRead(h, buffer, n);
  h->entryMode = mode;
  return got;
}

// The header takes the first 512 bytes, so sector 0 starts at byte 512 and sector 3 at byte 2048.
// A short read counts as failure, also for a partial last sector.
bool ReadSector(WyxHandle h, uint32_t sector, unsigned char* out) {
  return FileRead(h, (int64_t{sector} + 1) * kSector, out, kSector) == kSector;
}

// Grows a table (pointer-style handle memory) to hold index i, in steps of
// one sector of FREESECT entries.
bool Reserve(uint32_t** table, uint64_t i) {
  // With 128 entries, index 127 needs nothing and index 128 grows the table to 256. A null table
  // asked for index 0 gets 128 entries.
  uint64_t entries = TableEntries(*table);
  if (i < entries) return true;
  if (i >= uint64_t{kMaxWrittenSectors} * 16) return false;
  uint64_t want = entries;
  while (want <= i) want += kSector / 4;
  // The block may move. Code that calls this, directly or through AppendSector, has to read the
  // table pointer from the shared header again afterwards. On failure the old table stays in
  // place.
  auto* grown = static_cast<uint32_t*>(wyxPtrGlobalReAlloc(*table, want * 4, 0));
  if (!grown) return false;
  // Only the added part is filled; the existing links must survive the growth.
  for (uint64_t k = entries; k < want; ++k) grown[k] = kFreeSect;
  *table = grown;
  return true;
}

bool SetEntry(uint32_t** table, uint64_t i, uint32_t value) {
  if (!Reserve(table, i)) return false;
  (*table)[i] = value;
  return true;
}

// Gives a child storage or stream its own position and entry fields while the header and table
// pointers are copied as they are, so both handles work on the same tables.
WyxHandle CopyHandle(WyxHandle from) {
  auto* h = static_cast<WyxHandle>(GlobalLock(GlobalAlloc(0, sizeof(WyxHandleRec))));
  if (!h) return nullptr;
  std::memcpy(h, from, sizeof(WyxHandleRec));
  // The copy must not free the shared tables. The two functions that build a new header set this
  // back to 1 on their own handle.
  h->tableOwner = 0;
  h->streamFlag = 0;
  h->wrapper = nullptr;
  h->reserved[0] = h->reserved[1] = h->reserved[2] = 0;
  // A window of its own: a file-backed copy gets its own buffer, a memory
  // stream shares the block.
  if (!h->memory && h->file) {
    h->index = 0;
    // An index of 0 with last at -1 marks the window as empty, so nothing buffered by the source
    // handle is taken for the copy's data.
    h->last = -1;
    h->room = kWyxBufferSize - 1;
    h->windowOffset = 0;
    h->filePosition = 0;
    h->dirty = 0;
    h->buffer = GlobalAlloc(0, kWyxBufferSize);
    if (!h->buffer) {
      // At this point the copy holds no buffer of its own, so just the record is released.
      GlobalFree(GlobalHandle(h));
      return nullptr;
    }
  }
  return h;
}

// Mirrors CopyHandle: a file-backed copy owns its buffer, whereas a memory copy shares the
// source's block and must leave it alone. The shared header is not touched, so the table owner has
// to release that separately.
void FreeCopy(WyxHandle h) {
  if (!h) return;
  if (!h->memory && h->file && h->buffer) GlobalFree(h->buffer);
  GlobalFree(GlobalHandle(h));
}

// The header is allocated zeroed, so after a load that stopped halfway the tables not yet reached
// are null here.
void FreeShared(WyxStorageHeader* s) {
  if (!s) return;
  wyxPtrGlobalFree(s->fat);
  wyxPtrGlobalFree(s->miniFat);
  wyxPtrGlobalFree(s->difat);
  wyxPtrGlobalFree(s->dir);
  wyxPtrGlobalFree(s->dirChain);
  rt_free(s);
}

// Points a handle's holders at the shared tables.
void Attach(WyxHandle h, WyxStorageHeader* s) {
  // The handle keeps the addresses of the header's fields, not the tables themselves. When Reserve
  // or AddEntry moves a table, every handle copied from this one sees the new place.
  h->header = s;
  h->fat = &s->fat;
  h->miniFat = &s->miniFat;
  h->difat = &s->difat;
  h->entryCount = &s->entryCount;
  h->directory = reinterpret_cast<void**>(&s->dir);
}

// ----- reading --------------------------------------------------------------------------------

bool ParseHeader(const unsigned char* b, WyxStorageHeaderRecord* r, uint32_t* list) {
  std::memcpy(r->signature, b, 8);
  std::memcpy(r->classId, b + 8, 16);
  // Two-byte fields are stored low byte first.
  auto u16 = [&](int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
  r->minorVersion = u16(24);
  r->majorVersion = u16(26);
  r->byteOrder = u16(28);
  r->sectorShift = u16(30);
  r->miniSectorShift = u16(32);
  std::memcpy(r->reserved, b + 34, 6);
  std::memcpy(r->directorySectors, b + 40, 4);
  r->fatSectors = Get32(b + 44);
  r->firstDirectorySector = Get32(b + 48);
  r->transactionSignature = Get32(b + 52);
  r->miniStreamCutoff = Get32(b + 56);
  r->firstMiniFatSector = Get32(b + 60);
  r->miniFatSectors = Get32(b + 64);
  r->firstDifatSector = Get32(b + 68);
  r->difatSectors = Get32(b + 72);
  // The list runs from offset 76 to 76 + 4 * 109 = 512, exactly the end of the header sector.
  for (int i = 0; i < 109; ++i) list[i] = Get32(b + 76 + 4 * i);
  // The combined test wants byte order 0xFFFE and sector shift 9, that is 512-byte sectors; mini
  // shift 6 means 64 bytes. Files with other sizes are refused here, so the rest of the code can
  // use kSector, kMini and kCutoff as constants.
  return std::memcmp(r->signature, kSignature, 8) == 0 &&
         (uint32_t{r->byteOrder} | (uint32_t{r->sectorShift} << 16)) == 0x0009FFFE &&
         r->miniSectorShift == 6 && r->miniStreamCutoff == kCutoff;
}

// The inverse of ParseHeader with the same offsets; a change to one needs the same change in the
// other.
void SerialiseHeader(const WyxStorageHeaderRecord& r, const uint32_t* list, unsigned char* b) {
  std::memset(b, 0, kSector);
  std::memcpy(b, r.signature, 8);
  std::memcpy(b + 8, r.classId, 16);
  auto p16 = [&](int at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  p16(24, r.minorVersion);
  p16(26, r.majorVersion);
  p16(28, r.byteOrder);
  p16(30, r.sectorShift);
  p16(32, r.miniSectorShift);
  std::memcpy(b + 34, r.reserved, 6);
  std::memcpy(b + 40, r.directorySectors, 4);
  Put32(b + 44, r.fatSectors);
  Put32(b + 48, r.firstDirectorySector);
  Put32(b + 52, r.transactionSignature);
  Put32(b + 56, r.miniStreamCutoff);
  Put32(b + 60, r.firstMiniFatSector);
  Put32(b + 64, r.miniFatSectors);
  Put32(b + 68, r.firstDifatSector);
  Put32(b + 72, r.difatSectors);
  for (int i = 0; i < 109; ++i) Put32(b + 76 + 4 * i, list[i]);
}

// The next sector of a chain, checked: kEndOfChain for the end, a damaged
// link or a sector outside the file.
uint32_t Next(const WyxStorageHeader* s, uint32_t sector) {
  if (sector >= TableEntries(s->fat)) return kEndOfChain;
  const uint32_t next = s->fat[sector];
  // The end and free markers are larger than any table index, so the first test catches them
  // together with damaged links. LoadTables therefore needs just one comparison to end its loops.
  if (next >= TableEntries(s->fat) || (!s->writing && next >= s->fileSectors)) return kEndOfChain;
  return next;
}

// Loads in the order the tables depend on each other: the list of FAT sectors, the FAT, then the
// MiniFAT and directory chains, which are followed through the FAT. On failure it returns with
// whatever was allocated still in the header, and the caller frees it with FreeShared.
bool LoadTables(WyxHandle h, WyxStorageHeader* s) {
  const int64_t size = h->size;
  if (size < kSector) return false;
  // Rounds up after taking off the header: a file of 1025 bytes has 513 left and counts as 2
  // sectors. A file of 512 bytes has 0, and any FAT count then fails the check below.
  s->fileSectors = static_cast<uint64_t>(size - kSector + kSector - 1) / kSector;
  const uint32_t nFat = s->rec.fatSectors;
  // Every FAT sector is a sector of the file: a count beyond the file is a
  // damaged header, never an allocation.
  if (nFat == 0 || nFat > s->fileSectors || s->rec.difatSectors > s->fileSectors) return false;
  s->difat = static_cast<uint32_t*>(wyxPtrGlobalAlloc(uint64_t{nFat} * 4));
  if (!s->difat) return false;
  uint32_t have = 0;
  for (; have < nFat && have < 109; ++have) s->difat[have] = s->fatList[have];
  unsigned char buf[kSector];
  uint32_t difat = s->rec.firstDifatSector;
  // The header lists the first 109 FAT sectors and each DIFAT sector 127 more. With 300 FAT
  // sectors that is 109, then 127, then 64 from a second DIFAT sector. The loop is bounded by
  // difatSectors, so a DIFAT chain that circles still ends.
  for (uint32_t i = 0; i < s->rec.difatSectors && have < nFat; ++i) {
    if (difat >= s->fileSectors || !ReadSector(h, difat, buf)) return false;
    for (uint32_t k = 0; k < 127 && have < nFat; ++k) s->difat[have++] = Get32(buf + 4 * k);
    // The last of the 128 words links to the next DIFAT sector.
    difat = Get32(buf + 4 * 127);
  }
  // An incomplete list would leave holes in the FAT, so it fails the open, unlike a short MiniFAT,
  // which costs just some small streams.
  if (have < nFat) return false;
  s->fat = static_cast<uint32_t*>(wyxPtrGlobalAlloc(uint64_t{nFat} * kSector));
  if (!s->fat) return false;
  for (uint32_t i = 0; i < nFat; ++i) {
    if (s->difat[i] >= s->fileSectors || !ReadSector(h, s->difat[i], buf)) return false;
    // FAT sector i describes sectors i * 128 to i * 128 + 127, so its place in the list decides
    // where it goes in the table.
    std::memcpy(s->fat + uint64_t{i} * 128, buf, kSector);
  }
  wyxPtrGlobalFree(s->difat);
  s->difat = nullptr;
  // The MiniFAT along its chain; a chain shorter than the header says
  // keeps what it has.
  const uint32_t nMini = s->rec.miniFatSectors < s->fileSectors ? s->rec.miniFatSectors
                                                               : static_cast<uint32_t>(s->fileSectors);
  if (nMini > 0 && s->rec.firstMiniFatSector < s->fileSectors) {
    s->miniFat = static_cast<uint32_t*>(wyxPtrGlobalAlloc(uint64_t{nMini} * kSector));
    // Entries that are not read from the file stay all ones. That value is beyond the table's
    // length, so a chain that reaches one ends in docRead.
    std::memset(s->miniFat, 0xFF, uint64_t{nMini} * kSector);
    uint32_t sector = s->rec.firstMiniFatSector;
    for (uint32_t i = 0; i < nMini && sector < s->fileSectors; ++i) {
      // A read error keeps the part loaded so far; regular streams don't use this table.
      if (!ReadSector(h, sector, buf)) break;
      std::memcpy(s->miniFat + uint64_t{i} * 128, buf, kSector);
      sector = Next(s, sector);
    }
  }
  // The directory's sectors, each visited once.
  const uint64_t bound = s->fileSectors;
  // Starts with room for 16 sectors, enough for 64 entries; Reserve adds 128 at a time after that.
  s->dirChain = static_cast<uint32_t*>(wyxPtrGlobalAlloc(16 * 4));
  uint32_t sector = s->rec.firstDirectorySector;
  while (sector < s->fileSectors && s->dirSectors < bound) {
    for (uint32_t k = 0; k < s->dirSectors; ++k)
      if (s->dirChain[k] == sector) goto done;  // a circle
    if (!Reserve(&s->dirChain, s->dirSectors)) break;
    s->dirChain[s->dirSectors++] = sector;
    sector = Next(s, sector);
  }
done:
  // The root entry is looked up from entry 0, so without one directory sector the file cannot be
  // opened.
  return s->dirSectors > 0;
}

// Hides from the search where the directory lives: in memory for a written file, on disk for one
// being read. Disk entries are converted on each call and not cached.
bool ReadEntry(WyxHandle h, uint32_t index, WyxDirEntry* e) {
  const WyxStorageHeader* s = h->header;
  if (s->writing) {
    if (index >= s->entryCount) return false;
    *e = s->dir[index];
    return true;
  }
  if (index / 4 >= s->dirSectors) return false;
  unsigned char b[128];
  // Entry 6 is slot 2 of the second directory sector: dirChain[1], 256 bytes in.
  const int64_t at = (int64_t{s->dirChain[index / 4]} + 1) * kSector + (index % 4) * 128;
  if (FileRead(h, at, b, 128) != 128) return false;
  // Takes the whole record first, then replaces the name and the numeric fields used here with
  // values decoded from little-endian bytes.
  std::memcpy(e, b, 128);
  // 8-bit names: the low byte of each UTF-16 character.
  char name[64] = {0};
  for (int i = 0; i < 32; ++i) name[i] = static_cast<char>(b[2 * i]);
  // A name field without a terminator would otherwise run on in stricmp.
  name[31] = 0;
  std::memcpy(e->name, name, 64);
  e->nameLength = static_cast<uint16_t>(b[64] | (b[65] << 8));
  e->left = Get32(b + 68);
  e->right = Get32(b + 72);
  e->child = Get32(b + 76);
  e->start = Get32(b + 116);
  e->size = Get32(b + 120);
  return true;
}

// Searches the sibling tree under `top` (a full traversal, each entry once)
// for the name, or for the root entry.
bool FindDirEntry(WyxHandle h, uint32_t top, const char* name, bool root, WyxDirEntry* found,
                  uint32_t* foundIndex) {
  const WyxStorageHeader* s = h->header;
  // For a file being read this includes unused slots in the last sector; they have type 0 and
  // don't match a name.
  const uint64_t entries = s->writing ? s->entryCount : uint64_t{s->dirSectors} * 4;
  if (entries == 0) return false;
  auto* seen = static_cast<uint8_t*>(rt_clalloc(static_cast<int64_t>(entries)));
  // One slot an entry is enough. Each visit pops one index and pushes at most two, and pushes
  // happen only while an unvisited entry remains, so the depth cannot exceed the number of entries
  // even when an index is pushed twice.
  auto* stack = static_cast<uint32_t*>(rt_alloc(static_cast<int64_t>(entries * 4)));
  uint64_t depth = 0;
  bool ok = false;
  // An empty storage has the free marker as its child, which fails this test, so the name is
  // simply not found.
  if (top < entries) stack[depth++] = top;
  while (depth > 0 && !ok) {
    const uint32_t i = stack[--depth];
    // An index can be on the stack twice when two entries link to it; the second copy is dropped
    // here, which also ends circles.
    if (i >= entries || seen[i]) continue;
    seen[i] = 1;
    WyxDirEntry e;
    // An unreadable or malformed entry ends the whole search as not found.
    if (!ReadEntry(h, i, &e) || e.nameLength > 64) break;
    // The root is recognised by type 5, a named entry by a comparison that ignores case. Because
    // the traversal visits all siblings, a file whose tree is sorted by another rule can still be
    // searched. Child links are not followed, so entries of nested storages don't match.
    if ((root && e.type == 5) || (!root && name && e.type != 0 && stricmp(e.name, name) == 0)) {
      *found = e;
      *foundIndex = i;
      ok = true;
      break;
    }
    if (e.right != kFreeSect && e.right < entries && !seen[e.right]) stack[depth++] = e.right;
    if (e.left != kFreeSect && e.left < entries && !seen[e.left]) stack[depth++] = e.left;
  }
  rt_free(stack);
  rt_free(seen);
  return ok;
}

// Fills in the handle's entry fields from the directory and rewinds it. When nothing is found the
// handle is left as it was.
bool OpenDirEntry(WyxHandle h, uint32_t top, const char* name, bool root) {
  WyxDirEntry e;
  uint32_t index = 0;
  if (!FindDirEntry(h, top, name, root, &e, &index)) return false;
  h->entryStart = e.start;
  h->entrySize = e.size;
  h->entryChild = e.child;
  h->entryIndex = index;
  h->position = 0;
  // The table owner opens the root entry, whose chain holds the mini stream. Copies inherit
  // miniStart and miniSize from it, and since their tableOwner is 0, opening a child doesn't
  // overwrite them.
  if (h->tableOwner) {
    h->miniStart = e.start;
    h->miniSize = e.size;
  }
  return true;
}

// A WyxHandle over an entry handle, through StorageStreamProc.
WyxHandle Wrap(WyxHandle entry, uint64_t flags) {
  // The entry handle's address is kept in a small memory block, and that block's address is what
  // StorageStreamProc receives as its data. On failure the entry handle still belongs to the
  // caller.
  entry->wrapper = GlobalAlloc(0, sizeof(WyxHandle));
  if (!entry->wrapper) return nullptr;
  *static_cast<WyxHandle*>(GlobalLock(entry->wrapper)) = entry;
  WyxOpenBlock block{GlobalLock(entry->wrapper), 0, 0, nullptr, StorageStreamProc, nullptr};
  char empty[1] = {0};
  WyxHandle stream = wyxOpen(empty, &block, flags);
  if (!stream) {
    GlobalFree(entry->wrapper);
    entry->wrapper = nullptr;
  }
  return stream;
}

// ----- writing --------------------------------------------------------------------------------

bool FileWrite(WyxStorageHeader* s, int64_t at, const void* bytes, int64_t n) {
  // Output goes through the file handle shared by all streams, so each write seeks first and
  // relies on no earlier position. A partial write counts as failure.
  return wyxSeek(s->file, at, 0) == at && wyxWrite(s->file, bytes, n) == n;
}

// Appends a sector at the end of the file; its number, or kEndOfChain.
uint32_t AppendSector(WyxStorageHeader* s, const unsigned char* bytes) {
  // The new sector is marked as the end of a chain; linking it behind another sector is left to
  // the caller.
  if (s->nextSector >= kMaxWrittenSectors) return kEndOfChain;
  const uint32_t sector = s->nextSector;
  static const unsigned char zero[kSector] = {0};
  // Null bytes reserve a zeroed sector, as the mini stream does when it grows.
  if (!FileWrite(s, (int64_t{sector} + 1) * kSector, bytes ? bytes : zero, kSector)) return kEndOfChain;
  if (!SetEntry(&s->fat, sector, kEndOfChain)) return kEndOfChain;
  // Advances only after both the write and the FAT entry succeeded, so a failed append leaves the
  // number free for the next try.
  ++s->nextSector;
  return sector;
}

// Adds an entry that is not yet linked into the tree. If InsertDirEntry then refuses it, the
// callers take it back by lowering entryCount, which works because it is the last one.
uint32_t AddEntry(WyxStorageHeader* s, const char* name, uint8_t type) {
  if (!name || std::strlen(name) > kMaxName) return kFreeSect;
  if (s->entryCount >= s->dirCapacity) {
    if (s->entryCount >= kMaxWrittenSectors) return kFreeSect;
    const uint32_t grown = s->dirCapacity + 4;
    auto* d = static_cast<WyxDirEntry*>(wyxPtrGlobalReAlloc(s->dir, uint64_t{grown} * sizeof(WyxDirEntry), 0));
    if (!d) return kFreeSect;
    // The array may have moved, so a WyxDirEntry reference must not be held across a call to this
    // function; the callers work with indexes.
    s->dir = d;
    s->dirCapacity = grown;
  }
  const uint32_t i = s->entryCount++;
  WyxDirEntry& e = s->dir[i];
  std::memset(&e, 0, sizeof e);
  std::strncpy(e.name, name, kMaxName);
  // The length is in bytes of UTF-16 with the terminator: "Data" gives 2 * 4 + 2 = 10.
  e.nameLength = static_cast<uint16_t>(2 * std::strlen(e.name) + 2);
  e.type = type;
  e.left = e.right = e.child = kFreeSect;
  e.start = kFreeSect;
  return i;
}

// The length decides before the letters, so "Z" sorts ahead of "AA". WriteTables stores the links
// as they are, so this order ends up in the file.
int CompareNames(const WyxDirEntry& a, const WyxDirEntry& b) {
  if (a.nameLength != b.nameLength) return a.nameLength < b.nameLength ? -1 : 1;
  for (int i = 0; i < 64; ++i) {
    const auto ca = static_cast<signed char>(a.name[i]);
    const auto cb = static_cast<signed char>(b.name[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) break;
  }
  return 0;
}

// Links a new entry into its parent's sibling tree; false for a name equal
// to a sibling's (the tree orders names strictly).
bool InsertDirEntry(WyxStorageHeader* s, uint32_t parent, uint32_t entry) {
  // Caching the array pointer is fine here because nothing below adds an entry.
  WyxDirEntry* d = s->dir;
  if (d[parent].child == kFreeSect) {
    d[parent].child = entry;
    return true;
  }
  uint32_t at = d[parent].child;
  // A tree of entryCount entries is no deeper than that, so the bound is reached only if the links
  // form a circle.
  for (uint32_t steps = 0; steps <= s->entryCount; ++steps) {
    const int c = CompareNames(d[entry], d[at]);
    if (c == 0) return false;
    // A reference to the link itself, so that the assignment below changes the directory entry.
    uint32_t& link = c < 0 ? d[at].left : d[at].right;
    if (link == kFreeSect) {
      link = entry;
      return true;
    }
    at = link;
  }
  return false;
}

unsigned char* Staging(WyxHandle h) { return static_cast<unsigned char*>(GlobalLock(h->buffer)); }

}  // namespace

// ----- chain helpers ------------------------------------------------------------------------

uint32_t wyxGetSect(uint32_t first, uint32_t offset, uint32_t unit, const uint32_t* table) {
  // Walks offset / unit links from the start: offset 1300 in 512-byte units takes 2 steps to the
  // third sector. It starts over at `first` on each call, so its cost grows with the offset.
  if (unit == 0) return kEndOfChain;
  const uint64_t entries = TableEntries(table);
  uint32_t sector = first;
  for (uint32_t steps = offset / unit; steps > 0; --steps) {
    // Tested before each lookup, because a link read from a damaged file can hold any value.
    if (sector >= entries) return kEndOfChain;
    sector = table[sector];
  }
  return sector < entries ? sector : kEndOfChain;
}

// Differs from wyxGetSect in needing a proper end marker: a chain that runs into a free entry or
// out of the table gives kEndOfChain instead of its last sector.
uint32_t wyxGetEndSect(uint32_t first, const uint32_t* table) {
  const uint64_t entries = TableEntries(table);
  uint32_t sector = first;
  for (uint64_t steps = 0; steps <= entries; ++steps) {
    if (sector >= entries) return kEndOfChain;
    if (table[sector] == kEndOfChain) return sector;
    sector = table[sector];
  }
  return kEndOfChain;  // a circle
}

// ----- opening ------------------------------------------------------------------------------

WyxHandle wyxOpenStorage_ex(WyxHandle file, const char* name, uint32_t fatLimit) {
  // A stream handle cannot be opened as a storage. A handle that already has a header leads to a
  // child storage, a plain file handle to a new header and the root.
  if (!file || file->streamFlag) return nullptr;
  if (file->header) {
    // A storage of a storage: the named child.
    if (!file->entryMode) return nullptr;
    WyxHandle h = CopyHandle(file);
    if (!h) return nullptr;
    if (!OpenDirEntry(h, file->entryChild, name, false)) {
      FreeCopy(h);
      return nullptr;
    }
    h->entryMode = 1;
    return h;
  }
  unsigned char b[kSector];
  auto* s = static_cast<WyxStorageHeader*>(rt_clalloc(sizeof(WyxStorageHeader)));
  const uint32_t mode = file->entryMode;
  // The header is read from the raw file, so the entry mode is cleared around the read and
  // restored whatever the result.
  file->entryMode = 0;
  const bool read = wyxSeek(file, 0, 0) == 0 && wyxRead(file, b, kSector) == kSector;
  file->entryMode = mode;
  bool ok = read && ParseHeader(b, &s->rec, s->fatList);
  // A nonzero limit must be greater than the FAT sector count: 3 FAT sectors pass with a limit of
  // 4 but not with 3.
  if (ok && fatLimit != 0) ok = s->rec.reserved[0] == 0 && s->rec.reserved[1] == 0 && fatLimit > s->rec.fatSectors;
  WyxHandle h = ok ? CopyHandle(file) : nullptr;
  if (!h) {
    FreeShared(s);
    return nullptr;
  }
  Attach(h, s);
  s->file = file;
  // Must be set before OpenDirEntry below, which records the mini stream's start and size only for
  // the table owner.
  h->tableOwner = 1;
  h->entryMode = 0;
  if (!LoadTables(h, s) || !OpenDirEntry(h, 0, nullptr, true)) {
    FreeShared(s);
    FreeCopy(h);
    return nullptr;
  }
  // From here on the handle stands for an entry; opening a child storage or a stream requires this
  // flag.
  h->entryMode = 1;
  return h;
}

// The name matters only when `file` is itself an open storage; for a plain file the root is opened
// and the name is not looked at.
WyxHandle wyxOpenStorage(WyxHandle file, const char* name) { return wyxOpenStorage_ex(file, name, 0); }

// Each stream works on its own copy of the storage handle, so several streams of one storage can
// be open with separate positions. The copy belongs to the returned stream and is freed when
// StorageStreamProc handles the close.
WyxHandle wyxOpenStream(WyxHandle storage, const char* name) {
  if (!storage || !storage->header || !storage->entryMode || storage->streamFlag) return nullptr;
  WyxHandle h = CopyHandle(storage);
  if (!h) return nullptr;
  h->streamFlag = 1;
  h->entryMode = 1;
  if (!OpenDirEntry(h, storage->entryChild, name, false)) {
    FreeCopy(h);
    return nullptr;
  }
  WyxHandle stream = Wrap(h, kWyxRead);
  if (!stream) FreeCopy(h);
  return stream;
}

// ----- reading and seeking --------------------------------------------------------------------

int64_t docRead(WyxHandle h, void* buffer, int64_t count) {
  // Returns the bytes read, 0 at the end of the stream, and -1 when the chain breaks before the
  // first byte. A break later on returns the part already read, and position has advanced by the
  // same amount.
  if (!h || !h->header || count < 0) return -1;
  // A size with the top bit set, 2 GiB or more, is treated as an empty stream.
  if (static_cast<int32_t>(h->entrySize) < 0) return 0;
  const WyxStorageHeader* s = h->header;
  if (h->position >= h->entrySize) return 0;
  int64_t n = count;
  if (n > int64_t{h->entrySize} - h->position) n = int64_t{h->entrySize} - h->position;
  const bool regular = h->entrySize >= kCutoff;
  const uint32_t unit = regular ? kSector : kMini;
  const uint32_t* table = regular ? s->fat : s->miniFat;
  // Located from the position on every call, so a seek needs to change nothing but position.
  uint32_t sector = wyxGetSect(h->entryStart, h->position, unit, table);
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t total = 0;
  // Each step of the chain is counted: a chain that comes back on itself
  // ends when it has taken more steps than the table has entries.
  const uint64_t bound = TableEntries(table) + 1;
  uint64_t steps = 0;
  while (total < n) {
    if (sector == kEndOfChain || sector >= TableEntries(table) || ++steps > bound)
      return total > 0 ? total : -1;
    const uint32_t within = h->position % unit;
    int64_t piece = unit - within;
    if (piece > n - total) piece = n - total;
    int64_t at;
    if (regular) {
      if (!s->writing && sector >= s->fileSectors) return total > 0 ? total : -1;
      at = (int64_t{sector} + 1) * kSector + within;
    } else {
      // Two chains are needed here. Mini sector 9 with 10 bytes consumed is offset 9 * 64 + 10 =
      // 586 in the mini stream; that is one link along the root's regular chain, 74 bytes into
      // that sector.
      const uint64_t o = uint64_t{sector} * kMini + within;
      if (o >= h->miniSize && !s->writing) return total > 0 ? total : -1;
      const uint32_t big = wyxGetSect(h->miniStart, static_cast<uint32_t>(o), kSector, s->fat);
      if (big == kEndOfChain || (!s->writing && big >= s->fileSectors)) return total > 0 ? total : -1;
      at = (int64_t{big} + 1) * kSector + static_cast<int64_t>(o % kSector);
    }
    const int64_t got = FileRead(h, at, out + total, piece);
    if (got <= 0) break;
    total += got;
    h->position += static_cast<uint32_t>(got);
    if (got < piece) break;
    // Moves on only when a unit is finished. A marker picked up after the last unit does no harm,
    // because the loop ends before testing it.
    if (h->position % unit == 0) sector = table[sector];
  }
  return total;
}

// Clamps the target to 0 to entrySize and returns where it landed. docWrite depends on this: a
// position beyond the data would leave a gap that was never written.
int64_t docSeek(WyxHandle h, int64_t offset, int32_t origin) {
  if (!h) return -1;
  int64_t target;
  const int64_t size = h->entrySize;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = int64_t{h->position} + offset;
      break;
    case 2:
      // From the end, a positive offset counts backwards: size 100 and offset 10 give 90.
      target = size - offset;
      break;
    default:
      return -1;
  }
  if (target < 0) target = 0;
  if (target > size) target = size;
  h->position = static_cast<uint32_t>(target);
  return target;
}

// ----- creating -----------------------------------------------------------------------------

WyxHandle wyxCreateStorage(WyxHandle file, WyxHandle parent, const char* name) {
  // With a parent this adds a child storage to the directory in memory; without one it starts a
  // new file. The name is checked in both cases, though a new file's root doesn't use it.
  if (!name || std::strlen(name) > kMaxName) return nullptr;
  if (parent) {
    WyxStorageHeader* s = parent->header;
    if (!s || !s->writing || parent->streamFlag) return nullptr;
    WyxHandle h = CopyHandle(parent);
    if (!h) return nullptr;
    // May move the directory array, so the entry is reached through its index from here on.
    const uint32_t i = AddEntry(s, name, 1);
    if (i == kFreeSect) {
      FreeCopy(h);
      return nullptr;
    }
    s->dir[i].colour = 1;
    std::memcpy(s->dir[i].classId, kStorageClass, 16);
    // A duplicate name is refused; the entry just added is dropped again by lowering the count.
    if (!InsertDirEntry(s, parent->entryIndex, i)) {
      --s->entryCount;
      FreeCopy(h);
      return nullptr;
    }
    h->entryIndex = i;
    h->entryChild = kFreeSect;
    return h;
  }
  if (!file || file->header) return nullptr;
  auto* s = static_cast<WyxStorageHeader*>(rt_clalloc(sizeof(WyxStorageHeader)));
  WyxStorageHeaderRecord& r = s->rec;
  std::memcpy(r.signature, kSignature, 8);
  r.minorVersion = 0x3E;
  r.majorVersion = 3;
  r.byteOrder = 0xFFFE;
  // Shifts 9 and 6 are the ones ParseHeader demands, so the file can be opened again by this code.
  // The sector counts and start sectors set here are provisional; WriteTables replaces them at
  // close.
  r.sectorShift = 9;
  r.miniSectorShift = 6;
  r.fatSectors = 1;
  r.firstDirectorySector = kFreeSect;
  r.miniStreamCutoff = kCutoff;
  r.firstMiniFatSector = kFreeSect;
  r.miniFatSectors = 1;
  r.firstDifatSector = kEndOfChain;
  for (uint32_t& f : s->fatList) f = kFreeSect;
  s->writing = 1;
  s->file = file;
  // Gives both tables their first 128 free entries, so the MiniFAT has one sector even when no
  // small stream is written.
  if (!Reserve(&s->fat, 0) || !Reserve(&s->miniFat, 0)) {
    FreeShared(s);
    return nullptr;
  }
  WyxHandle h = CopyHandle(file);
  if (!h) {
    FreeShared(s);
    return nullptr;
  }
  Attach(h, s);
  h->tableOwner = 1;
  static const unsigned char zero[kSector] = {0};
  // The header's place, written at close. The root is always "Root Entry":
  // readers find the mini stream's owner by that name.
  if (!FileWrite(s, 0, zero, kSector) || AddEntry(s, "Root Entry", 5) != 0) {
    FreeShared(s);
    FreeCopy(h);
    return nullptr;
  }
  std::memcpy(s->dir[0].classId, kRootClass, 16);
  s->dir[0].sizeHigh[2] = 0x92;
  s->dir[0].sizeHigh[3] = 0x92;
  h->entryIndex = 0;
  h->entryChild = kFreeSect;
  return h;
}

// Adds the stream's entry at once, with size 0 and no start sector. Data is collected in the
// staging buffer and gets its place in the file when the buffer fills or the stream closes.
WyxHandle wyxCreateStream(WyxHandle storage, const char* name) {
  if (!storage || storage->streamFlag || !storage->header || !storage->header->writing) return nullptr;
  WyxStorageHeader* s = storage->header;
  WyxHandle h = CopyHandle(storage);
  if (!h) return nullptr;
  // The file-backed copy's own window is not needed: writes go to the file
  // handle. The staging buffer takes its place.
  if (!h->memory && h->file && h->buffer) GlobalFree(h->buffer);
  h->buffer = GlobalAlloc(0, kStaging);
  h->index = 0;
  h->last = -1;
  h->room = kStaging;
  h->windowOffset = 0;
  h->streamFlag = 1;
  h->entryMode = 0;
  Writer(h) = 1;
  // The free marker says that no regular sector has been written, so wyxDocWriteToFAT knows to
  // record the first one as the stream's start.
  TailSector(h) = kFreeSect;
  const uint32_t i = AddEntry(s, name, 2);
  if (i == kFreeSect || !InsertDirEntry(s, storage->entryIndex, i)) {
    if (i != kFreeSect) --s->entryCount;
    // Freed by hand and not through FreeCopy, which would leave the staging buffer behind when the
    // parent is a memory stream.
    GlobalFree(h->buffer);
    GlobalFree(GlobalHandle(h));
    return nullptr;
  }
  h->entryIndex = i;
  h->entryStart = kFreeSect;
  h->entrySize = 0;
  h->position = 0;
  // With memory and file both cleared, FreeCopy would skip the buffer, so the staging buffer of a
  // writer is released explicitly here and in docClose.
  h->memory = 0;
  h->file = nullptr;  // a writer never reads through its own window
  WyxHandle stream = Wrap(h, kWyxCreate);
  if (!stream) {
    GlobalFree(h->buffer);
    GlobalFree(GlobalHandle(h));
  }
  return stream;
}

// ----- writing ------------------------------------------------------------------------------

int64_t wyxDocWriteToFAT(WyxHandle h) {
  // Moves the staged bytes into new regular sectors at the end of the file and links them behind
  // the stream's tail. Called with a full buffer during writing and with the remainder at close. A
  // return below the staged length means an append failed.
  WyxStorageHeader* s = h->header;
  // `last` is the index of the highest staged byte: 5 staged bytes leave it at 4. An empty buffer
  // has -1, which gives 0 and skips the loop.
  const int64_t extent = int64_t{h->last} + 1;
  unsigned char* staged = Staging(h);
  int64_t written = 0;
  for (int64_t at = 0; at < extent; at += kSector) {
    // Zeroed for each round, so a partial last sector is padded with zeros.
    unsigned char sector[kSector] = {0};
    std::memcpy(sector, staged + at, static_cast<size_t>(extent - at < kSector ? extent - at : kSector));
    const uint32_t n = AppendSector(s, sector);
    if (n == kEndOfChain) break;
    if (TailSector(h) == kFreeSect) {
      h->entryStart = n;
      s->dir[h->entryIndex].start = n;
    } else {
      // Reads the table pointer after AppendSector, which may have moved the FAT.
      s->fat[TailSector(h)] = n;
    }
    TailSector(h) = n;
    ++ChainLength(h);
    written += extent - at < kSector ? extent - at : kSector;
  }
  // Everything below this position is now in the file. After one full buffer it is 8 * 512 = 4096,
  // and docWrite stages from there.
  h->windowOffset = int64_t{ChainLength(h)} * kSector;
  std::memset(staged, 0, kStaging);
  h->index = 0;
  h->last = -1;
  return written;
}

// Stores a small stream in one go. Each 64-byte piece takes the first free mini sector, and the
// root's regular chain is extended until it covers that place. It relies on the whole stream being
// in the staging buffer.
int64_t wyxDocWriteToMiniFAT(WyxHandle h) {
  WyxStorageHeader* s = h->header;
  uint32_t rootIndex = kFreeSect;
  for (uint32_t i = 0; i < s->entryCount; ++i)
    if (std::strcmp(s->dir[i].name, "Root Entry") == 0) {
      rootIndex = i;
      break;
    }
  if (rootIndex == kFreeSect) return 0;
  // The reference stays valid through the loop because AppendSector grows the FAT, not the
  // directory.
  WyxDirEntry& root = s->dir[rootIndex];
  const int64_t extent = int64_t{h->last} + 1;
  unsigned char* staged = Staging(h);
  int64_t written = 0;
  uint32_t tail = kFreeSect;
  for (int64_t at = 0; at < extent; at += kMini) {
    // The first free mini sector.
    uint32_t m = 0;
    while (m < TableEntries(s->miniFat) && s->miniFat[m] != kFreeSect) ++m;
    if (!Reserve(&s->miniFat, m)) break;
    // The regular sector of the root's chain that holds it, appended when
    // the chain is shorter.
    uint32_t k = m / 8;
    uint32_t sector = root.start;
    if (sector == kFreeSect) {
      sector = AppendSector(s, nullptr);
      if (sector == kEndOfChain) break;
      root.start = sector;
    }
    // Mini sector 19 is 19 / 8 = 2 links along the root's chain, and 19 % 8 = 3 puts it 192 bytes
    // into that sector.
    for (; k > 0; --k) {
      uint32_t next = sector < TableEntries(s->fat) ? s->fat[sector] : kEndOfChain;
      if (next == kEndOfChain) {
        next = AppendSector(s, nullptr);
        if (next == kEndOfChain) return written;
        s->fat[sector] = next;
      }
      sector = next;
    }
    unsigned char unit[kMini] = {0};
    std::memcpy(unit, staged + at, static_cast<size_t>(extent - at < kMini ? extent - at : kMini));
    if (!FileWrite(s, (int64_t{sector} + 1) * kSector + (m % 8) * kMini, unit, kMini)) break;
    // Marked as used and as the chain's end, so the next search skips it; the following round
    // overwrites it with a link if there is another piece.
    s->miniFat[m] = kEndOfChain;
    if (tail == kFreeSect) {
      h->entryStart = m;
      s->dir[h->entryIndex].start = m;
    } else {
      s->miniFat[tail] = m;
    }
    tail = m;
    // The root's size is the extent of the mini stream, not the sum of its streams: using mini
    // sector 19 raises it to 20 * 64 = 1280. docRead refuses mini sectors beyond it.
    if ((m + 1) * kMini > root.size) root.size = (m + 1) * kMini;
    written += extent - at < kMini ? extent - at : kMini;
  }
  s->rec.miniFatSectors = static_cast<uint32_t>(TableEntries(s->miniFat) / 128);
  std::memset(staged, 0, kStaging);
  h->index = 0;
  h->last = -1;
  return written;
}

// Splits the data at windowOffset: positions below it overwrite sectors already in the file,
// positions from it on go to the staging buffer. Writing 5000 bytes to a new stream flushes 4096
// and leaves 904 staged for docClose.
int64_t docWrite(WyxHandle h, const void* buffer, int64_t count) {
  if (!h || !h->header || !Writer(h) || count <= 0) return 0;
  WyxStorageHeader* s = h->header;
  const auto* in = static_cast<const unsigned char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t pos = h->position;
    const int64_t inSectors = h->windowOffset;
    int64_t piece;
    if (pos < inSectors) {
      // Into a sector already written.
      const uint32_t sector = wyxGetSect(h->entryStart, static_cast<uint32_t>(pos), kSector, s->fat);
      if (sector == kEndOfChain) return done;
      // Stays within one sector, since the next in the chain can be anywhere: at position 4100 at
      // most 508 bytes fit.
      piece = kSector - pos % kSector;
      if (piece > count - done) piece = count - done;
      if (!FileWrite(s, (int64_t{sector} + 1) * kSector + pos % kSector, in + done, piece)) return done;
      wyxSeek(s->file, (int64_t{s->nextSector} + 1) * kSector, 0);
    } else {
      const int64_t off = pos - inSectors;
      if (pos >= int64_t{kMaxWrittenSectors} * kSector) return done;
      piece = kStaging - off;
      if (piece > count - done) piece = count - done;
      std::memcpy(Staging(h) + off, in + done, static_cast<size_t>(piece));
      // Rewriting earlier staged bytes must not shorten the staged extent, so the mark only rises.
      if (off + piece - 1 > h->last) h->last = static_cast<int32_t>(off + piece - 1);
      // Flushing as soon as the buffer is full keeps the staged offset below kStaging, so there is
      // room for at least one byte on each pass.
      if (off + piece == kStaging && wyxDocWriteToFAT(h) != kStaging) return 0;
    }
    done += piece;
    h->position = static_cast<uint32_t>(pos + piece);
    // Overwriting leaves the size alone. The directory entry follows each growth, so nothing has
    // to be updated at close.
    if (h->position > h->entrySize) {
      h->entrySize = h->position;
      s->dir[h->entryIndex].size = h->position;
    }
  }
  return done;
}

// Ends a stream's entry handle, which is invalid afterwards.
int32_t docClose(WyxHandle h) {
  if (!h || !h->streamFlag) return -1;
  if (Writer(h)) {
    // Nothing staged means the last flush took everything, as with a stream of exactly 4096 bytes.
    // Otherwise the final size picks the table: below 4096 nothing has gone to regular sectors
    // yet, so mini sectors can still be used.
    if (h->last >= 0) {
      if (h->entrySize < kCutoff) wyxDocWriteToMiniFAT(h);
      else wyxDocWriteToFAT(h);
    }
    GlobalFree(h->buffer);
    GlobalFree(GlobalHandle(h));
    return 1;
  }
  FreeCopy(h);
  return 1;
}

// Adapts the general stream operations to docRead, docWrite, docSeek and docClose. `data` points
// to the block from Wrap that holds the entry handle.
intptr_t StorageStreamProc(void* data, int32_t op, void* buffer, intptr_t count) {
  switch (op) {
    case kWyxOpOpen:
      return reinterpret_cast<intptr_t>(data);
    case kWyxOpRead:
    case kWyxOpWrite:
    case kWyxOpSeek:
    case kWyxOpClose:
      break;
    default:
      return -1;
  }
  WyxHandle h = data ? *static_cast<WyxHandle*>(data) : nullptr;
  if (!h) return -1;
  switch (op) {
    case kWyxOpRead:
      return static_cast<intptr_t>(docRead(h, buffer, count));
    case kWyxOpWrite:
      return static_cast<intptr_t>(docWrite(h, buffer, count));
    case kWyxOpSeek:
      // For a seek, `buffer` points to the 64-bit offset and `count` carries the origin.
      return static_cast<intptr_t>(docSeek(h, *static_cast<int64_t*>(buffer), static_cast<int32_t>(count)));
    default: {
      // Has to be fetched before docClose, which frees the handle it is stored in.
      WyxMem wrapper = h->wrapper;
      const int32_t rc = docClose(h);
      GlobalFree(wrapper);
      // docClose reports success as 1, this interface as 0.
      return rc == 1 ? 0 : rc;
    }
  }
}

// A written stream has to be closed before its owning storage: docClose may still place staged
// bytes through the shared header, which wyxCloseStorage frees.
int32_t wyxCloseStream(WyxHandle stream) { return wyxClose(stream); }

// ----- closing a storage ----------------------------------------------------------------------

namespace {

// Appends sectors from a byte block, chaining them; the first sector, or
// kEndOfChain on a failed write.
uint32_t AppendChain(WyxStorageHeader* s, const unsigned char* bytes, uint64_t sectors) {
  uint32_t first = kEndOfChain;
  uint32_t previous = kEndOfChain;
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint32_t n = AppendSector(s, bytes + i * kSector);
    if (n == kEndOfChain) return kEndOfChain;
    // AppendSector has marked each sector as an end, so only the link from the one before has to
    // be set, and the last sector needs nothing more.
    if (previous == kEndOfChain) first = n;
    else s->fat[previous] = n;
    previous = n;
  }
  return first;
}

// Finishes a written file. The directory and MiniFAT go first because they are ordinary chains
// that need FAT entries; the FAT follows once the sector count is known, then the DIFAT, and the
// header comes last. All streams must have been closed, or their data is missing from the tables.
bool WriteTables(WyxStorageHeader* s) {
  // The directory, four entries a sector, names in UTF-16LE.
  const uint64_t dirSectors = (s->entryCount + 3) / 4;
  // Zeroed, so spare slots in the last sector have type 0 and count as unused.
  auto* dir = static_cast<unsigned char*>(rt_clalloc(static_cast<int64_t>(dirSectors * kSector)));
  for (uint32_t i = 0; i < s->entryCount; ++i) {
    unsigned char* b = dir + uint64_t{i} * 128;
    const WyxDirEntry& e = s->dir[i];
    std::memcpy(b, &e, 128);
    std::memset(b, 0, 64);
    const size_t n = strnlen(e.name, kMaxName);
    for (size_t k = 0; k < n; ++k) b[2 * k] = static_cast<unsigned char>(e.name[k]);
    const uint16_t len = static_cast<uint16_t>(2 * n + 2);
    b[64] = static_cast<unsigned char>(len);
    b[65] = static_cast<unsigned char>(len >> 8);
    Put32(b + 68, e.left);
    Put32(b + 72, e.right);
    Put32(b + 76, e.child);
    Put32(b + 116, e.start);
    Put32(b + 120, e.size);
  }
  s->rec.firstDirectorySector = AppendChain(s, dir, dirSectors);
  rt_free(dir);
  if (s->rec.firstDirectorySector == kEndOfChain) return false;

  // The MiniFAT.
  const uint64_t miniSectors = TableEntries(s->miniFat) / 128;
  s->rec.miniFatSectors = static_cast<uint32_t>(miniSectors);
  s->rec.firstMiniFatSector =
      miniSectors ? AppendChain(s, reinterpret_cast<unsigned char*>(s->miniFat), miniSectors) : kEndOfChain;
  if (miniSectors && s->rec.firstMiniFatSector == kEndOfChain) return false;

  // The FAT covers every sector of the file, its own and the DIFAT's
  // included; the header counts every FAT sector it lists.
  const uint64_t before = s->nextSector;
  // The FAT has to describe its own sectors as well, so the count is raised until it fits. With
  // 20000 sectors before it, n goes from 1 to 157; that needs one DIFAT sector, which makes 158,
  // and 158 * 128 = 20224 entries cover the 20159 sectors.
  uint64_t n = 1;
  uint64_t d = 0;
  for (;;) {
    d = n > 109 ? (n - 109 + 126) / 127 : 0;
    const uint64_t need = (before + n + d + 127) / 128;
    if (need <= n) break;
    n = need;
  }
  if (before + n + d > kMaxWrittenSectors) return false;
  // These sectors are numbered by hand and not through AppendSector, because they carry their own
  // markers and because all entries must be in place before the first FAT sector is written.
  for (uint64_t i = 0; i < n; ++i)
    if (!SetEntry(&s->fat, before + i, kFatSect)) return false;
  for (uint64_t i = 0; i < d; ++i)
    if (!SetEntry(&s->fat, before + n + i, kDifSect)) return false;
  // Pads the table with free entries to n whole sectors, so the loop below doesn't read past its
  // end.
  if (!Reserve(&s->fat, n * 128 - 1)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    if (!FileWrite(s, static_cast<int64_t>(before + i + 1) * kSector, s->fat + i * 128, kSector)) return false;
  }
  s->rec.fatSectors = static_cast<uint32_t>(n);
  for (uint64_t i = 0; i < 109; ++i) s->fatList[i] = i < n ? static_cast<uint32_t>(before + i) : kFreeSect;
  // The DIFAT sectors: the FAT sector numbers from the 110th on, 127 a
  // sector, each ending with the next DIFAT sector.
  s->rec.difatSectors = static_cast<uint32_t>(d);
  // The DIFAT directly follows the FAT. With 20000 sectors before and n = 158, the FAT is in 20000
  // to 20157 and the DIFAT in 20158, holding the 49 numbers that don't fit the header and 78 free
  // markers.
  s->rec.firstDifatSector = d ? static_cast<uint32_t>(before + n) : kEndOfChain;
  for (uint64_t k = 0; k < d; ++k) {
    unsigned char b[kSector];
    for (uint64_t j = 0; j < 127; ++j) {
      const uint64_t i = 109 + k * 127 + j;
      Put32(b + 4 * j, i < n ? static_cast<uint32_t>(before + i) : kFreeSect);
    }
    Put32(b + 4 * 127, k + 1 < d ? static_cast<uint32_t>(before + n + k + 1) : kEndOfChain);
    if (!FileWrite(s, static_cast<int64_t>(before + n + k + 1) * kSector, b, kSector)) return false;
  }
  s->nextSector = static_cast<uint32_t>(before + n + d);
  unsigned char header[kSector];
  SerialiseHeader(s->rec, s->fatList, header);
  // Until this write the file starts with the zeros from wyxCreateStorage, so a file whose tables
  // failed partway doesn't pass ParseHeader.
  return FileWrite(s, 0, header, kSector) && FlushWyxIO(s->file) >= 0;
}

}  // namespace

// Closing a child storage frees just its handle, since its entries already sit in the shared
// directory. Closing the table owner writes the tables of a new file and frees the header, also
// when writing fails, which is reported as -1. The caller's file handle stays open.
int32_t wyxCloseStorage(WyxHandle h) {
  if (!h || !h->header || h->streamFlag) return -1;
  WyxStorageHeader* s = h->header;
  int32_t rc = 0;
  if (s->writing) {
    if (h->tableOwner) {
      rc = WriteTables(s) ? 0 : -1;
      FreeShared(s);
    }
  } else if (h->tableOwner) {
    FreeShared(s);
  }
  FreeCopy(h);
  return rc;
}
