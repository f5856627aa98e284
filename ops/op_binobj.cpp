// `writeobject`: one object, with everything it contains, as a binary
// object sequence.
//
// The object becomes 8-byte records in an object area (the elements of each
// array or dictionary in consecutive records) and the characters of its
// strings and names go to a string area behind it. Both areas grow
// geometrically in counted memory; the sequence is bounded in size and
// nesting (limitcheck), so objects that contain themselves end in an error,
// never in an endless walk.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "streams/ffs.h"
#include "interp/ostack.h"
#include "interp/vmstate.h"
#include "ops/op_filter.h"
#include "interp/psdict.h"
#include "interp/pserror.h"
#include "input/psfile.h"
#include "interp/psstr.h"

namespace {

// A growable block of counted memory: first the requested size, then
// doubling, so n appends cost O(n).
class GrowBuffer {
 public:
  GrowBuffer() = default;
  ~GrowBuffer() { rt_free(data_); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Room for n more bytes at the end; answers their offset. Callers bound
  // the total.
  int64_t Grow(int64_t n) {
    const int64_t at = size_;
    if (size_ + n > capacity_) {
      int64_t next = capacity_ ? capacity_ * 2 : n;
      if (next < size_ + n) next = size_ + n;
      data_ = static_cast<uint8_t*>(data_ ? rt_realloc(data_, next) : rt_alloc(next));
      capacity_ = next;
    }
    size_ += n;
    return at;
  }
  uint8_t* At(int64_t offset) { return data_ + offset; }
  int64_t Size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
};

// Binary object types.
enum BinType : uint8_t {
  kBinNull = 0,
  kBinInteger = 1,
  kBinReal = 2,
  kBinName = 3,
  kBinBoolean = 4,
  kBinString = 5,
  kBinArray = 9,
  kBinMark = 10,
  kBinDict = 15,
};

struct Record {
  uint8_t type;
  uint8_t tag;
  uint16_t length;
  uint32_t value;
  uint32_t text;  // 1: the value is an offset into the string area
};

struct TextKey {
  const void* storage;
  uint32_t offset;
  uint32_t length;
  bool operator==(const TextKey& o) const {
    return storage == o.storage && offset == o.offset && length == o.length;
  }
};
struct TextKeyHash {
  size_t operator()(const TextKey& k) const {
    return std::hash<const void*>()(k.storage) ^ (size_t{k.offset} << 20) ^ k.length;
  }
};

bool Readable(uint8_t attributes) {
  const uint8_t access = attributes & kPsAccessMask;
  return access == kPsUnlimited || access == kPsReadOnly;
}

class SequenceBuilder {
 public:
  explicit SequenceBuilder(uint8_t tag) : tag_(tag) {}

  void Build(const PsObject& object) {
    const int64_t top = Reserve(1);
    Fill(object, top, tag_, 0);
  }

  // Writes header, object area and string area to the stream.
  void Write(FFs* stream, uint8_t token) {
    const bool lsb = (token & 1) != 0;
    const int64_t objectBytes = 8 * count_;
    const int64_t total = objectBytes + strings_.Size();
    uint8_t header[8];
    int32_t headerSize;
    if (total > 32750) {
      header[0] = token;
      header[1] = 0;
      Put16(header + 2, 1, lsb);
      Put32(header + 4, static_cast<uint32_t>(total + 8), lsb);
      headerSize = 8;
    } else {
      header[0] = token;
      header[1] = 1;
      Put16(header + 2, static_cast<uint16_t>(total + 4), lsb);
      headerSize = 4;
    }
    // The records in their final byte order, texts offset past the object
    // area.
    GrowBuffer out;
    out.Grow(objectBytes);
    const int64_t n = objectBytes / 8;
    for (int64_t i = 0; i < n; ++i) {
      const Record& r = *RecordAt(i);
      uint8_t* b = out.At(8 * i);
      b[0] = r.type;
      b[1] = r.tag;
      Put16(b + 2, r.length, lsb);
      Put32(b + 4, r.text ? static_cast<uint32_t>(r.value + objectBytes) : r.value, lsb);
    }
    WriteAll(stream, header, headerSize);
    WriteAll(stream, out.At(0), objectBytes);
    WriteAll(stream, strings_.At(0), strings_.Size());
  }

 private:
  static void Put16(uint8_t* p, uint16_t v, bool lsb) {
    if (lsb) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    } else {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    }
  }
  static void Put32(uint8_t* p, uint32_t v, bool lsb) {
    for (int i = 0; i < 4; ++i) p[lsb ? i : 3 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static void WriteAll(FFs* stream, const uint8_t* bytes, int64_t n) {
    if (n <= 0) return;
    if (FFsWrite(stream, bytes, n) != n) PS_THROW(kPse_ioerror);
  }

  // The sequence, header included, must stay readable (limitcheck).
  void CheckSize(int64_t moreRecords, int64_t moreText) const {
    if (8 * (count_ + moreRecords) + strings_.Size() + moreText + 8 > kPsMaxWriteBytes)
      PS_THROW(kPse_limitcheck);
  }

  // Reserves n consecutive records (one block); answers the first's index.
  int64_t Reserve(int64_t n) {
    CheckSize(n, 0);
    const int64_t first = count_;
    if (n == 0) return first;
    records_.Grow(static_cast<int64_t>(sizeof(Record)) * n);
    std::memset(records_.At(static_cast<int64_t>(sizeof(Record)) * first), 0,
                sizeof(Record) * static_cast<size_t>(n));
    count_ += n;
    return first;
  }
  Record* RecordAt(int64_t i) {
    return reinterpret_cast<Record*>(records_.At(static_cast<int64_t>(sizeof(Record)) * i));
  }

  // The string-area offset of a text, each distinct text stored once.
  uint32_t Text(const void* storage, uint32_t offset, const uint8_t* chars, uint32_t n) {
    const TextKey key{storage, offset, n};
    auto found = texts_.find(key);
    if (found != texts_.end()) return found->second;
    CheckSize(0, n);
    const int64_t at = strings_.Grow(n);
    if (n) std::memcpy(strings_.At(at), chars, n);
    texts_.emplace(key, static_cast<uint32_t>(at));
    return static_cast<uint32_t>(at);
  }

  void Enter(const void* composite, int depth) {
    if (depth >= kPsMaxWriteDepth) PS_THROW(kPse_limitcheck);
    for (const void* p : path_)
      if (p == composite) PS_THROW(kPse_limitcheck);  // it contains itself
    path_.push_back(composite);
  }
  void Leave() { path_.pop_back(); }

  void Fill(const PsObject& o, int64_t slot, uint8_t tag, int depth) {
    Record r{};
    r.tag = tag;
    const uint8_t exec = ps_is_exec(o) ? 0x80 : 0;
    switch (o.type) {
      case kPsInteger:
        r.type = kBinInteger | exec;
        r.value = static_cast<uint32_t>(o.value.i);
        break;
      case kPsReal:
        r.type = kBinReal | exec;
        std::memcpy(&r.value, &o.value.r, 4);
        break;
      case kPsBoolean:
        r.type = kBinBoolean | exec;
        r.value = o.value.u != 0 ? 1 : 0;
        break;
      case kPsMark:
        r.type = kBinMark | exec;
        break;
      case kPsName:
        r.type = kBinName | exec;
        r.length = o.length;
        r.value = Text(o.value.name, 0, reinterpret_cast<const uint8_t*>(o.value.name), o.length);
        r.text = 1;
        break;
      case kPsString:
        if (!Readable(o.attributes)) PS_THROW(kPse_invalidaccess);
        r.type = kBinString | exec;
        r.length = o.length;
        r.value = Text(o.value.str, o.offset, PSSTR_Ptr(&o), o.length);
        r.text = 1;
        break;
      case kPsArray:
      case kPsSeqArray: {
        if (!Readable(o.attributes)) PS_THROW(kPse_invalidaccess);
        Enter(psa_block(&o), depth);
        const int64_t n = o.length;
        const int64_t first = Reserve(n);
        r.type = kBinArray | exec;
        r.length = o.length;
        r.value = static_cast<uint32_t>(8 * first);
        *RecordAt(slot) = r;
        for (int64_t i = 0; i < n; ++i) Fill(o.value.array[i], first + i, 0, depth + 1);
        Leave();
        return;
      }
      case kPsDict: {
        PsDict* d = o.value.dict;
        if ((d->access & kPsAccessMask) == kPsNoAccess || !Readable(o.attributes))
          PS_THROW(kPse_invalidaccess);
        Enter(d, depth);
        // The enumeration order, taken before anything nested is visited;
        // the table's own cursor is left where it was.
        std::vector<const PsDictEntry*> entries;
        HTABLE* t = d->table;
        const int32_t cursorBucket = t->cursorBucket;
        HtNode* const cursorNode = t->cursorNode;
        HTABLE_Rewind(t);
        while (void* e = HTABLE_Next(t)) entries.push_back(static_cast<const PsDictEntry*>(e));
        t->cursorBucket = cursorBucket;
        t->cursorNode = cursorNode;
        // The record's length is two records per entry in 16 bits.
        if (entries.size() > 32767) PS_THROW(kPse_limitcheck);
        const auto n = static_cast<int64_t>(entries.size());
        const int64_t first = Reserve(2 * n);
        r.type = kBinDict | exec;
        r.length = static_cast<uint16_t>(2 * n);
        r.value = static_cast<uint32_t>(8 * first);
        *RecordAt(slot) = r;
        for (int64_t i = 0; i < n; ++i) {
          Fill(entries[i]->key, first + 2 * i, 0, depth + 1);
          Fill(entries[i]->value, first + 2 * i + 1, 0, depth + 1);
        }
        Leave();
        return;
      }
      default:
        // Null, and every object a sequence cannot hold (operators, files,
        // saves, graphics states and the rest), is a null record.
        r.type = kBinNull;
        break;
    }
    *RecordAt(slot) = r;
  }

  uint8_t tag_;
  int64_t count_ = 0;   // records of the object area (8 bytes each when written)
  GrowBuffer records_;  // the records being built
  GrowBuffer strings_;  // the string area
  std::unordered_map<TextKey, uint32_t, TextKeyHash> texts_;
  std::vector<const void*> path_;  // arrays and dictionaries being written
};

}  // namespace

void op_writeobject(InterpContext* context, const PsObject*) {
  VmState* level = ps_vmstate(context);
  const uint32_t format = level ? VmStateObjectFormat(level) : 0;
  if (format == 0) PS_THROW(kPse_undefined);
  // The object may be of any type (operators become null records).
  PsObject *file, *object, *tag;
  psopget1_(context, kMaskInteger, &tag, 0);
  psopget_(context, &object, 1);
  psopget1_(context, kMaskFile, &file, 2);
  if (static_cast<uint32_t>(tag->value.i) > 255) PS_THROW(kPse_rangecheck);
  // The file layer's checks: a null, closed (or only marked closed) or
  // stale stream raises ioerror before any field of it is read.
  FFs* stream = psf_stream_(context, file, FFS_WRITE);
  // A stream whose operation waits below a running procedure is not
  // written into again.
  if (FFS_IsBusyChain(stream)) PS_THROW(kPse_ioerror);
  const auto token = static_cast<uint8_t>(127 + (format > 4 ? 4 : format));

  SequenceBuilder builder(static_cast<uint8_t>(tag->value.i));
  builder.Build(*object);
  // The sequence is built: the operands are held from here on, so nothing
  // a procedure target does to the stack is consumed in their place.
  const PsHeldOperands held(context, 3);
  {
    rt_TryBlock blk;
    RT_TRY(blk) { builder.Write(stream, token); }
    RT_CATCH(blk) {
      // A procedure target's own errors (a stop or an exit among them) and
      // an abort travel on; the stream layer's failures are a short write.
      if (ps_is_interp_error(blk.code) || blk.code == Error_Code(kErr_Abort))
        rt_RethrowException(&blk.code);
      ps_throw_code(Pse_Code(kPse_ioerror), blk.throwFile, blk.throwLine);
    }
  }
}
