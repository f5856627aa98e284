// Virtual memory, save and restore, tracked objects and the Stack class.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "paint/gxstate.h"
#include "runtime/gco_props.h"

namespace {

class VmTest : public CoreTest {
 protected:
  // Gives level 0 its first graphics-state level, as the device set-up does.
  void StartGraphics() {
    StackPushPtr(VmStateGxStack(ps_vmstate(ctx)), GxStateNew(nullptr, ctx));
    ps_gxs_live(ctx, GxStateRecord(ps_gxs_top(ctx)), 0, 0);
  }
  // The value stored under a key, or a null object when absent.
  PsObject Lookup(const PsObject& dict, const char* key) {
    PsObject v{};
    if (ps_dictfind(dict.value.dict, key, &v) != 0) ps_null(&v);
    return v;
  }
  int32_t LivePageDevices() { return PageDevBind()->liveCount; }
};

rt_Code Pse(int k) { return Pse_Code(k); }

// ----- blocks, cells and the cap ---------------------------------------------------------

TEST_F(VmTest, BlocksAreCountedWithTheirBackPointer) {
  VmArena* arena = ctx->LocalArena;
  const int64_t used = arena->Used;
  const int64_t bytes = ps_vmbytes(ctx);
  void* block = psalloc(ctx, 100);
  EXPECT_EQ(arena->Used, used + 108);
  EXPECT_GE(ps_vmbytes(ctx), bytes + 108);
  EXPECT_EQ(psvmarena(block), arena);
  EXPECT_EQ(psvmref(block)->Size, 108);
  psfree(ctx, block);
  EXPECT_EQ(arena->Used, used);
  // The record is reused by the next block.
  void* again = psalloc(ctx, 0);
  EXPECT_EQ(arena->Used, used + 8);
  psfree(ctx, again);
  psfree(ctx, nullptr);
  EXPECT_EQ(ErrorOf([&] { psalloc(ctx, -1); }), Pse(kPse_limitcheck));
}

// Small blocks come from slabs of their arena: every size up to the largest
// small one keeps its bytes while others come and go, a released block is
// reused for the next of its size, and a restore takes the slabs back.
TEST_F(VmTest, SmallBlocksKeepTheirBytesAndGoWithTheirArena) {
  std::vector<std::pair<uint8_t*, int>> blocks;
  const int64_t bytes = ps_vmbytes(ctx);
  const int64_t live = rt_LiveBlocks();
  pssave_(ctx);
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 6000; ++i) {
    const int n = 1 + static_cast<int>(next() >> 16) % 64;  // 1..64: small and not
    auto* p = static_cast<uint8_t*>(psalloc(ctx, n));
    std::memset(p, i & 0xFF, static_cast<size_t>(n));
    blocks.emplace_back(p, n);
    if (next() % 3 == 0) {  // release one at random
      const size_t k = (next() >> 8) % blocks.size();
      psfree(ctx, blocks[k].first);
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  for (size_t k = 0; k < blocks.size(); ++k) {
    const auto [p, n] = blocks[k];
    for (int j = 1; j < n; ++j) ASSERT_EQ(p[j], p[0]) << "block " << k << " byte " << j;
    EXPECT_EQ(psvmref(p)->Size, n + 8);
  }
  // Released, the next block of the same size takes the same place.
  void* small = psalloc(ctx, 20);
  psfree(ctx, small);
  EXPECT_EQ(psalloc(ctx, 17), small);
  psrestor_(ctx, 1);
  EXPECT_EQ(ps_vmbytes(ctx), bytes);
  EXPECT_EQ(rt_LiveBlocks(), live) << "the slabs went with the restore";
}

// An arena that fills megabytes of small blocks takes its slabs a large
// page at a time (a few blocks of the allocator, not one per 64 KB); the
// blocks keep their bytes and go with the level.
TEST_F(VmTest, SmallBlocksFillSlabsOfALargePage) {
  const int64_t bytes = ps_vmbytes(ctx);
  const int64_t live = rt_LiveBlocks();
  pssave_(ctx);
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 60000; ++i) {  // 60,000 blocks of 96 bytes: 6 MB of slabs
    auto* p = static_cast<uint8_t*>(psalloc(ctx, 88));
    std::memset(p, i & 0xFF, 88);
    blocks.push_back(p);
  }
  EXPECT_LE(rt_LiveBlocks(), live + 16) << "slabs of up to a large page";
  for (size_t k = 0; k < blocks.size(); ++k) {
    ASSERT_EQ(blocks[k][0], k & 0xFF);
    ASSERT_EQ(blocks[k][87], k & 0xFF);
    EXPECT_EQ(psvmref(blocks[k])->Size, 96);
  }
  psrestor_(ctx, 1);
  EXPECT_EQ(ps_vmbytes(ctx), bytes);
  EXPECT_EQ(rt_LiveBlocks(), live) << "the slabs went with the restore";
}

// A small block has no reference record until one is asked for, and
// released (with a record or without) it is reused for the next block of
// its size, which starts without one. Either way the figures come back
// exactly, and the arena and the global flag are read from the block.
TEST_F(VmTest, SmallBlocksGetARecordOnlyWhenAskedFor) {
  VmArena* arena = ctx->LocalArena;
  const int64_t used = arena->Used;
  const int64_t bytes = ps_vmbytes(ctx);
  void* plain = psalloc(ctx, 20);
  void* recorded = psalloc(ctx, 20);
  EXPECT_EQ(arena->Used, used + 56);
  EXPECT_EQ(psvmarena(plain), arena);
  EXPECT_EQ(psgetbaggage(ctx, plain), nullptr);
  VmRef* ref = psvmref(recorded);
  EXPECT_EQ(ref->Size, 28);
  EXPECT_EQ(psvmref(recorded), ref) << "the record stays";
  EXPECT_EQ(psvmarena(recorded), arena);
  pssetbaggage(ctx, recorded, gco::AsGeneric(PageDevNew(ctx)));
  const int32_t live = LivePageDevices();
  psfree(ctx, recorded);
  EXPECT_EQ(LivePageDevices(), live - 1);
  psfree(ctx, plain);
  EXPECT_EQ(arena->Used, used);
  EXPECT_EQ(psalloc(ctx, 20), plain);
  void* reused = psalloc(ctx, 20);
  EXPECT_EQ(reused, recorded);
  EXPECT_EQ(psgetbaggage(ctx, reused), nullptr);
  EXPECT_EQ(psvmref(reused)->Size, 28);
  psfree(ctx, reused);
  psfree(ctx, plain);
  EXPECT_EQ(arena->Used, used);
  EXPECT_LE(ps_vmbytes(ctx), bytes + int64_t{sizeof(VmRefChunk)});

  Global();
  PsObject global = Str("global");
  Local();
  PsObject local = Str("local");
  EXPECT_EQ(psvmarena(global.value.str), ctx->GlobalArena);
  EXPECT_TRUE(psisglob_(ctx, &global));
  EXPECT_FALSE(psisglob_(ctx, &local));
  psvmref(global.value.str);  // given a record, it stays global
  EXPECT_TRUE(psisglob_(ctx, &global));
}

// Strings, dictionary entries and name texts are made in fewer blocks
// than they were, but report the same figures: a string of n characters
// n + 32 bytes (a record and its characters, a back-pointer each), a new
// dictionary entry 40 (its table node counts against the cap only), and
// releasing them gives everything back.
TEST_F(VmTest, StringsAndEntriesReportTheirFigures) {
  VmArena* arena = ctx->LocalArena;
  for (const int64_t n : {0, 1, 10, 24, 25, 100, 1000, 65535}) {
    SCOPED_TRACE(n);
    const int64_t used = arena->Used;
    const int64_t bytes = ps_vmbytes(ctx);
    PsObject s;
    PSSTR_NewAlloc(ctx, nullptr, n, &s);
    EXPECT_EQ(arena->Used, used + n + 32);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(PSSTR_Ptr(&s)[i], 0);
    if (n > 0) PSSTR_Ptr(&s)[n - 1] = 'x';
    PSSTR_Discard(&s, ctx);
    EXPECT_EQ(arena->Used, used);
    EXPECT_LE(ps_vmbytes(ctx), bytes + int64_t{sizeof(VmRefChunk)});
  }
  PsDict* d = psdcreate_(ctx, 16, 0);
  const int64_t used = arena->Used;
  const int64_t bytes = ps_vmbytes(ctx);
  PsObject key = Int(7), value = Int(1);
  psdadd_(ctx, d, &key, &value, 1);
  EXPECT_EQ(arena->Used, used + 40);
  EXPECT_EQ(psddel_(ctx, d, &key), 0);
  EXPECT_EQ(arena->Used, used);
  EXPECT_EQ(ps_vmbytes(ctx), bytes);
  // A name text is a global block of its length + 14 (its hash, length
  // byte and zero byte besides the back-pointer).
  const int64_t global = ctx->GlobalArena->Used;
  psname_(ctx, "figures", 7, 1);
  EXPECT_EQ(ctx->GlobalArena->Used, global + 7 + 14);
}

// A string's record and characters take one block that is shorter than
// the bytes it counts (no second back-pointer is stored): of every length
// on both sides of the largest small block, strings report n + 32 bytes and
// count as much against the cap, hold all their characters apart from
// their neighbours, and give their block back to strings of their length,
// with or without a record.
TEST_F(VmTest, StringBlocksCountAsARecordAndSeparateCharacters) {
  VmArena* arena = ctx->LocalArena;
  for (int64_t n = 0; n <= 140; ++n) {
    SCOPED_TRACE(n);
    std::string text(static_cast<size_t>(n), 'a');
    for (int64_t i = 0; i < n; ++i) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    for (const bool recorded : {false, true}) {
      const int64_t used = arena->Used;
      const int64_t bytes = ps_vmbytes(ctx);
      PsObject a, b;
      PSSTR_NewAlloc(ctx, text.data(), n, &a);
      EXPECT_EQ(arena->Used, used + n + 32);
      if (n + 32 <= 128) EXPECT_EQ(ps_vmbytes(ctx), bytes + n + 32);
      PSSTR_NewAlloc(ctx, nullptr, n, &b);
      std::memset(PSSTR_Ptr(&b), 'z', static_cast<size_t>(n));  // every character is there
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&a)), n), text);
      EXPECT_EQ(a.value.str->capacity, n);
      if (recorded) EXPECT_EQ(psvmref(a.value.str)->Size, n + 32);
      const PsStrStore* first = a.value.str;
      PSSTR_Discard(&a, ctx);
      PsObject again;
      PSSTR_NewAlloc(ctx, text.data(), n, &again);
      if (n + 32 <= 128) EXPECT_EQ(again.value.str, first) << "the block is taken again";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(PSSTR_Ptr(&again)), n), text);
      PSSTR_Discard(&again, ctx);
      PSSTR_Discard(&b, ctx);
      EXPECT_EQ(arena->Used, used);
      EXPECT_LE(ps_vmbytes(ctx), bytes + int64_t{sizeof(VmRefChunk)});
    }
  }
}

// Arrays of one to eight elements (blocks of 24 to 136 bytes, on both sides
// of the largest small block) report n * 16 + 8 bytes wherever they are
// made: outside a save, inside one (where the restore takes them back,
// figures and memory), and in global VM (which a restore leaves alone).
// Each can be given a record, and freed with or without one.
TEST_F(VmTest, SmallArraysReportTheirFiguresAndGoWithTheirLevel) {
  for (int64_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const int64_t size = n * 16 + 8;
    VmArena* local = ctx->LocalArena;
    const int64_t used = local->Used;
    const int64_t bytes = ps_vmbytes(ctx);
    const int64_t live = rt_LiveBlocks();
    int32_t reported = 0;

    PsObject plain, recorded;
    psacreat_(ctx, &plain, 0, n);
    psacreat_(ctx, &recorded, 0, n);
    EXPECT_EQ(local->Used, used + 2 * size);
    ps_vmstatus(ctx, &reported, nullptr);
    EXPECT_EQ(reported, used + 2 * size);
    EXPECT_EQ(psvmarena(psa_block(&plain)), local);
    EXPECT_EQ(psobjlevel_(ctx, &plain), 0);
    EXPECT_FALSE(psisglob_(ctx, &plain));
    EXPECT_EQ(psvmref(psa_block(&recorded))->Size, size);
    psfree(ctx, psa_block(&recorded));
    psfree(ctx, psa_block(&plain));
    EXPECT_EQ(local->Used, used);
    // Released, with a record or without, small ones (up to 128 bytes) are
    // the next arrays of their size.
    PsObject first, second;
    psacreat_(ctx, &first, 0, n);
    psacreat_(ctx, &second, 0, n);
    if (size <= 128) {
      EXPECT_EQ(psa_block(&first), psa_block(&plain));
      EXPECT_EQ(psa_block(&second), psa_block(&recorded));
    }
    psfree(ctx, psa_block(&first));
    psfree(ctx, psa_block(&second));
    EXPECT_EQ(local->Used, used);
    EXPECT_LE(ps_vmbytes(ctx), bytes + int64_t{sizeof(VmRefChunk)});

    pssave_(ctx);
    std::vector<PsObject> inside(40);
    for (PsObject& a : inside) psacreat_(ctx, &a, 0, n);
    EXPECT_EQ(ctx->LocalArena->Used, used + 40 * size);
    ps_vmstatus(ctx, &reported, nullptr);
    EXPECT_EQ(reported, used + 40 * size);
    EXPECT_EQ(psobjlevel_(ctx, &inside[0]), 1);
    EXPECT_TRUE(psobjfreedby_(ctx, &inside[39], 1));
    psvmref(psa_block(&inside[7]));  // a record made inside goes too
    psfree(ctx, psa_block(&inside[3]));
    Global();
    PsObject global;
    psacreat_(ctx, &global, 0, n);
    Local();
    const int64_t globalUsed = ctx->GlobalArena->Used;
    EXPECT_EQ(psvmarena(psa_block(&global)), ctx->GlobalArena);
    EXPECT_TRUE(psisglob_(ctx, &global));
    EXPECT_EQ(psobjlevel_(ctx, &global), 0);
    psrestor_(ctx, 1);
    EXPECT_EQ(ctx->LocalArena, local);
    EXPECT_EQ(local->Used, used);
    ps_vmstatus(ctx, &reported, nullptr);
    EXPECT_EQ(reported, used);
    EXPECT_EQ(ctx->GlobalArena->Used, globalUsed) << "global storage outlives the restore";
    EXPECT_EQ(psvmref(psa_block(&global))->Size, size);
    psfree(ctx, psa_block(&global));
    EXPECT_EQ(ctx->GlobalArena->Used, globalUsed - size);
    EXPECT_LE(rt_LiveBlocks(), live + 4) << "at most a record chunk and a slab in each arena";
  }
}

// Blocks of up to 128 bytes (back-pointer included) share slabs; one byte
// more and each is an allocation of its own with its record.
TEST_F(VmTest, BlocksOfUpTo128BytesShareSlabs) {
  for (const auto& [n, own] : {std::pair{56, false}, {57, false}, {112, false}, {120, false},
                               {121, true}, {200, true}}) {
    SCOPED_TRACE(n);
    pssave_(ctx);
    const int64_t live = rt_LiveBlocks();
    const int64_t used = ctx->LocalArena->Used;
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(psalloc(ctx, n));
    EXPECT_EQ(ctx->LocalArena->Used, used + 20 * (n + 8));
    if (own)
      EXPECT_GE(rt_LiveBlocks(), live + 20);
    else
      EXPECT_LE(rt_LiveBlocks(), live + 1) << "at most a new slab";
    for (void* b : blocks) EXPECT_EQ(psvmref(b)->Size, n + 8);
    psrestor_(ctx, 1);
  }
}

// Under a small cap, arrays of six elements (a matrix) meet VMerror at the
// same count as before: each counts exactly its 104 bytes, a failed one
// nothing; freeing one makes room for exactly one more.
TEST_F(VmTest, SmallArraysMeetTheCapExactly) {
  ps_vmsetcap(ctx, ps_vmbytes(ctx) + 5000);
  const int64_t used = ctx->LocalArena->Used;
  std::vector<PsObject> made;
  rt_Code code = nullptr;
  while (!code && made.size() < 1000) {
    PsObject a;
    code = ErrorOf([&] { psacreat_(ctx, &a, 0, 6); });
    if (!code) made.push_back(a);
  }
  EXPECT_EQ(code, Pse(kPse_VMerror));
  EXPECT_EQ(static_cast<int64_t>(made.size()), 5000 / 104);
  EXPECT_EQ(ctx->LocalArena->Used, used + 104 * static_cast<int64_t>(made.size()));
  psfree(ctx, psa_block(&made.back()));
  PsObject again;
  EXPECT_EQ(ErrorOf([&] { psacreat_(ctx, &again, 0, 6); }), nullptr);
  EXPECT_EQ(ErrorOf([&] { psacreat_(ctx, &again, 0, 6); }), Pse(kPse_VMerror));
}

TEST_F(VmTest, BlocksOfSixteenMegabytesAndMoreAreAccountedExactly) {
  psfree(ctx, psalloc(ctx, 200));  // a released record for the block below
  const int64_t n = (int64_t{17} << 20) + 3;
  VmArena* arena = ctx->LocalArena;
  const int64_t used = arena->Used;
  const int64_t bytes = ps_vmbytes(ctx);
  void* block = psalloc(ctx, n);
  EXPECT_EQ(psvmref(block)->Size, n + 8);
  EXPECT_EQ(arena->Used, used + n + 8);
  psfree(ctx, block);
  EXPECT_EQ(arena->Used, used);
  EXPECT_EQ(ps_vmbytes(ctx), bytes);

  pssave_(ctx);
  psalloc(ctx, n);
  psrestor_(ctx, 1);
  EXPECT_EQ(ps_vmbytes(ctx), bytes) << "restore gives the whole block back";
}

TEST_F(VmTest, AllocationPastTheCapRaisesVMerror) {
  ps_vmsetcap(ctx, ps_vmbytes(ctx) + 5000);
  const int64_t live = rt_LiveBlocks();
  const int64_t used = ctx->LocalArena->Used;
  EXPECT_EQ(ErrorOf([&] { psalloc(ctx, 6000); }), Pse(kPse_VMerror));
  EXPECT_EQ(ErrorOf([&] { psalloc(ctx, int64_t{1} << 62); }), Pse(kPse_VMerror));
  EXPECT_EQ(rt_LiveBlocks(), live);
  EXPECT_EQ(ctx->LocalArena->Used, used);
  // Many small objects meet the same wall.
  rt_Code code = nullptr;
  for (int i = 0; i < 1000 && !code; ++i) code = ErrorOf([&] { Str("0123456789"); });
  EXPECT_EQ(code, Pse(kPse_VMerror));
  EXPECT_EQ(ErrorOf([&] { pssave_(ctx); }), Pse(kPse_VMerror));
  EXPECT_EQ(pssavedepth(ctx), 0);
}

TEST_F(VmTest, CellsComeFromPoolsAndCountOnlyAgainstTheCap) {
  VmArena* arena = psallocarena(ctx);
  const int64_t used = arena->Used;
  const int64_t bytes = ps_vmbytes(ctx);
  void* a = psdictalloc(ctx, 1);
  void* b = psdictalloc(ctx, 8);
  EXPECT_EQ(arena->Used, used) << "cells are not part of the reported figure";
  EXPECT_EQ(ps_vmbytes(ctx), bytes + 8 * 1024) << "one pool block";
  EXPECT_NE(a, b);
  psdictalloc(ctx, 16);
  psdictalloc(ctx, 24);
  EXPECT_EQ(ps_vmbytes(ctx), bytes + 8 * 1024 + 16 * 256 + 24 * 256);
  void* big = psdictalloc(ctx, 25);
  EXPECT_EQ(arena->Used, used + 33) << "larger requests are blocks";
  psfree(ctx, big);
  EXPECT_EQ(ErrorOf([&] { psdictalloc(ctx, -1); }), Pse(kPse_limitcheck));
}

TEST_F(VmTest, GlobalAndLocalAreToldByTheStorage) {
  PsObject localString = Str("l");
  PsObject localArray = Array({Int(1)});
  PsObject localDict = Dict();
  Global();
  PsObject globalString = Str("g");
  PsObject globalArray = Array({Int(1)});
  PsObject globalDict = Dict();
  Local();
  EXPECT_FALSE(psisglob_(ctx, &localString));
  EXPECT_FALSE(psisglob_(ctx, &localArray));
  EXPECT_FALSE(psisglob_(ctx, &localDict));
  EXPECT_TRUE(psisglob_(ctx, &globalString));
  EXPECT_TRUE(psisglob_(ctx, &globalArray));
  EXPECT_TRUE(psisglob_(ctx, &globalDict));
  EXPECT_TRUE(psisglob_(ctx, Ref(Int(1))));
  PsObject view;
  PSSTR_Spawn(&globalString, 1, 0, &view);
  EXPECT_TRUE(psisglob_(ctx, &view));
}

TEST_F(VmTest, VmstatusRaisesTheReportedLimitNearTheTop) {
  VmArena* arena = psallocarena(ctx);
  int32_t used = 0, limit = 0;
  ps_vmstatus(ctx, &used, &limit);
  EXPECT_EQ(limit, 10000000);
  arena->Used = 1500000;
  arena->Limit = 2000000;
  ps_vmstatus(ctx, &used, &limit);
  EXPECT_EQ(used, 1500000);
  EXPECT_EQ(limit, 3000000);
  arena->Used = 500;
  pssave_(ctx);
  EXPECT_EQ(ctx->LocalArena->Used, 500) << "a new level starts with its parent's figures";
  EXPECT_EQ(ctx->LocalArena->Limit, 3000000);
  psrestor_(ctx, 1);
}

// ----- baggage ------------------------------------------------------------------------------

TEST_F(VmTest, BaggageDiesWithItsBlock) {
  const int32_t live = LivePageDevices();
  void* block = psalloc(ctx, 16);
  PageDev* first = PageDevNew(ctx);
  pssetbaggage(ctx, block, gco::AsGeneric(first));
  EXPECT_EQ(psgetbaggage(ctx, block), gco::AsGeneric(first));
  GCO_Use(first);
  pssetbaggage(ctx, block, gco::AsGeneric(first));  // the same object again
  EXPECT_EQ(GCO_GetUseCount(first), 1);
  pssetbaggage(ctx, block, gco::AsGeneric(PageDevNew(ctx)));
  EXPECT_EQ(LivePageDevices(), live + 1) << "the replaced baggage is discarded";
  psfree(ctx, block);
  EXPECT_EQ(LivePageDevices(), live);

  pssave_(ctx);
  pssetbaggage(ctx, psalloc(ctx, 8), gco::AsGeneric(PageDevNew(ctx)));
  EXPECT_EQ(LivePageDevices(), live + 1);
  psrestor_(ctx, 1);
  EXPECT_EQ(LivePageDevices(), live);
}

// ----- save and restore: the change log ------------------------------------------------------

TEST_F(VmTest, RestoreUndoesEveryKindOfChange) {
  struct Case {
    const char* what;
    std::function<void(PsObject& dict, PsObject& array)> change;
    std::function<void(PsObject& dict, PsObject& array)> check;
  };
  const Case cases[] = {
      {"slot",
       [&](PsObject&, PsObject& a) { psaput_(ctx, &a, 0, Ref(Int(99))); },
       [&](PsObject&, PsObject& a) { EXPECT_EQ(a.value.array[0].value.i, 1); }},
      {"value replaced",
       [&](PsObject& d, PsObject&) { psdict_put(ctx, d.value.dict, "k", Ref(Int(2))); },
       [&](PsObject& d, PsObject&) { EXPECT_EQ(Lookup(d, "k").value.i, 1); }},
      {"key added",
       [&](PsObject& d, PsObject&) { psdict_put(ctx, d.value.dict, "new", Ref(Int(3))); },
       [&](PsObject& d, PsObject&) {
         EXPECT_EQ(Lookup(d, "new").type, kPsNull);
         EXPECT_EQ(psdict_length(d.value.dict), 1);
       }},
      {"entry removed",
       [&](PsObject& d, PsObject&) { EXPECT_EQ(psdict_delete(ctx, d.value.dict, "k"), 0); },
       [&](PsObject& d, PsObject&) { EXPECT_EQ(Lookup(d, "k").value.i, 1); }},
      {"added then removed",
       [&](PsObject& d, PsObject&) {
         psdict_put(ctx, d.value.dict, "tmp", Ref(Int(4)));
         psdict_delete(ctx, d.value.dict, "tmp");
         psdict_delete(ctx, d.value.dict, "k");
         psdict_put(ctx, d.value.dict, "k", Ref(Int(5)));
       },
       [&](PsObject& d, PsObject&) {
         EXPECT_EQ(Lookup(d, "k").value.i, 1);
         EXPECT_EQ(Lookup(d, "tmp").type, kPsNull);
         EXPECT_EQ(psdict_length(d.value.dict), 1);
       }},
      {"across levels",
       [&](PsObject& d, PsObject& a) {
         psaput_(ctx, &a, 0, Ref(Int(7)));
         pssave_(ctx);
         psaput_(ctx, &a, 0, Ref(Int(8)));
         psdict_put(ctx, d.value.dict, "k", Ref(Int(9)));
         pssave_(ctx);
         psdict_delete(ctx, d.value.dict, "k");
       },
       [&](PsObject& d, PsObject& a) {
         EXPECT_EQ(a.value.array[0].value.i, 1);
         EXPECT_EQ(Lookup(d, "k").value.i, 1);
       }},
  };
  Name("new");  // interned once, in global VM
  Name("tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsObject d = Dict();
    psdict_put(ctx, d.value.dict, "k", Ref(Int(1)));
    PsObject a = Array({Int(1), Int(2)});
    const uint32_t changes = d.value.dict->changeCount;
    const int64_t bytes = ps_vmbytes(ctx);
    pssave_(ctx);
    c.change(d, a);
    psrestor_(ctx, 1);
    c.check(d, a);
    EXPECT_EQ(pssavedepth(ctx), 0);
    EXPECT_EQ(ps_vmbytes(ctx), bytes);
    EXPECT_EQ(ctx->RestoreInProgress, 0u);
    if (std::string(c.what) != "slot") {
      EXPECT_GT(d.value.dict->changeCount, changes) << "restore is a change of the dictionary";
      EXPECT_EQ(d.value.dict->loggedLevel, 0);
    }
  }
}

TEST_F(VmTest, StoringTheIdenticalElementLogsNothing) {
  PsObject a = Array({Int(1)});
  pssave_(ctx);
  psaput_(ctx, &a, 0, Ref(Int(1)));
  EXPECT_EQ(ps_vmstate(ctx)->log, nullptr);
  psaput_(ctx, &a, 0, Ref(Int(2)));
  ASSERT_NE(ps_vmstate(ctx)->log, nullptr);
  EXPECT_EQ(ps_vmstate(ctx)->log->kind, kVmChangeSlot);
  psaput_(ctx, &a, 0, Ref(Int(3)));
  EXPECT_EQ(ps_vmstate(ctx)->log->next, nullptr) << "a slot is logged once per level";
  psrestor_(ctx, 1);
  EXPECT_EQ(a.value.array[0].value.i, 1);
}

TEST_F(VmTest, GlobalStorageIsNotRestored) {
  Global();
  PsObject a = Array({Int(1)});
  pssave_(ctx);
  psaput_(ctx, &a, 0, Ref(Int(2)));
  PsObject s = Str("kept");
  psrestor_(ctx, 1);
  EXPECT_EQ(a.value.array[0].value.i, 2);
  EXPECT_EQ(Text(s), "kept");
}

// A global array or dictionary made inside a save outlives the restore of
// that level while its level field still names it. Stored into an older
// local array or dictionary, it must not make the slot look logged already
// at a later level of that depth or below: the restore of that level has to
// bring it back (and not leave a string of the freed level in its place).
TEST_F(VmTest, GlobalCompositesMadeInsideASaveLeaveTheirSlotsToTheLog) {
  struct Case {
    const char* what;
    bool dictionary;      // stored as a dictionary value, else as an array element
    bool globalDict;      // the global composite is a dictionary, else an array
    int32_t madeAt;       // the save level the global composite is made at
    bool laterString;     // the later store puts a string of its level, else an integer
  };
  const Case cases[] = {
      {"array element: global array, string over it", false, false, 2, true},
      {"array element: global array from deeper, integer over it", false, false, 3, false},
      {"array element: global dictionary, string over it", false, true, 2, true},
      {"dictionary value: global array, string over it", true, false, 2, true},
      {"dictionary value: global dictionary from deeper, integer", true, true, 3, false},
      {"dictionary value: global array from deeper, string", true, false, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsObject a = Array({Int(0)});
    PsObject d = Dict();
    psdict_put(ctx, d.value.dict, "k", Ref(Int(0)));
    for (int32_t k = 0; k < c.madeAt; ++k) pssave_(ctx);
    Global();
    const PsObject g = c.globalDict ? Dict() : Array({Int(1)});
    ASSERT_EQ(g.level, c.madeAt);
    psrestor_(ctx, 2);  // back to level 1; the global composite stays
    ASSERT_EQ(psisglobalmode(ctx), 0);
    auto store = [&](const PsObject& v) {
      if (c.dictionary)
        psdict_put(ctx, d.value.dict, "k", &v);
      else
        psaput_(ctx, &a, 0, &v);
    };
    auto stored = [&] { return c.dictionary ? Lookup(d, "k") : a.value.array[0]; };
    store(g);
    pssave_(ctx);  // level 2 again
    store(c.laterString ? Str("made at level two") : Int(7));
    psrestor_(ctx, 2);
    const PsObject back = stored();
    EXPECT_EQ(back.type, g.type) << "the restore puts the global composite back";
    EXPECT_EQ(back.value.p, g.value.p);
    psrestor_(ctx, 1);
    EXPECT_EQ(stored().type, kPsInteger);
    EXPECT_EQ(stored().value.i, 0);
  }
}

// A dictionary's record of the level that logged its header goes back with
// the restore to what it was: a level that has not logged it yet logs it at
// its first change, and its restore counts as a change of the dictionary.
TEST_F(VmTest, EveryLevelThatChangesADictionaryCountsItsRestoreAsAChange) {
  PsObject d = Dict();
  psdict_put(ctx, d.value.dict, "k", Ref(Int(1)));
  pssave_(ctx);
  pssave_(ctx);
  psdict_put(ctx, d.value.dict, "k", Ref(Int(2)));
  psrestor_(ctx, 2);
  psdict_put(ctx, d.value.dict, "k", Ref(Int(3)));  // level 1's first change
  const uint32_t changes = d.value.dict->changeCount;
  psrestor_(ctx, 1);
  EXPECT_EQ(Lookup(d, "k").value.i, 1);
  EXPECT_NE(d.value.dict->changeCount, changes) << "the restore is a change of the dictionary";
  // A global dictionary made inside a save, changed at a later level of the
  // same depth by a store that the restore undoes (a local string stored
  // while the local-into-global check is off).
  pssave_(ctx);
  Global();
  PsObject g = Dict();
  psdict_put(ctx, g.value.dict, "k", Ref(Int(1)));
  psrestor_(ctx, 1);
  pssave_(ctx);
  const int32_t limit = ctx->LimitAccess;
  ctx->LimitAccess = -1;
  psdict_put(ctx, g.value.dict, "k", Ref(Str("local")));
  ctx->LimitAccess = limit;
  const uint32_t globalChanges = g.value.dict->changeCount;
  psrestor_(ctx, 1);
  EXPECT_EQ(Lookup(g, "k").value.i, 1);
  EXPECT_NE(g.value.dict->changeCount, globalChanges);
}

// A removal from a global dictionary that a restore undoes (the entry's
// value is local, stored while the local-into-global check is off) is undone
// alike whether the dictionary was made at level 0 or inside a save that has
// since been restored.
TEST_F(VmTest, GlobalDictionariesMadeInsideASaveUndoRemovalsLikeOthers) {
  for (const bool insideSave : {false, true}) {
    SCOPED_TRACE(insideSave ? "made inside a save" : "made at level 0");
    if (insideSave) {
      pssave_(ctx);
      pssave_(ctx);  // the level the removal below is made at
    }
    Global();
    PsObject g = Dict();
    Local();
    if (insideSave) psrestor_(ctx, 1);
    pssave_(ctx);
    const int32_t limit = ctx->LimitAccess;
    ctx->LimitAccess = -1;
    const PsObject local = Str("local");
    psdict_put(ctx, g.value.dict, "k", &local);
    ctx->LimitAccess = limit;
    pssave_(ctx);
    EXPECT_EQ(psdict_delete(ctx, g.value.dict, "k"), 0);
    psrestor_(ctx, 2);
    EXPECT_EQ(Lookup(g, "k").value.str, local.value.str) << "the removal is undone";
    psrestor_(ctx, 1);
    EXPECT_EQ(Lookup(g, "k").type, kPsNull);
  }
}

TEST_F(VmTest, SaveLevelsInheritAndRestoreTheirModes) {
  VmStateSetPacking(ps_vmstate(ctx), 1);
  VmStateSetObjectFormat(ps_vmstate(ctx), 3);
  EXPECT_EQ(pssave_(ctx), 1);
  EXPECT_EQ(VmStateIsPacking(ps_vmstate(ctx)), 1u);
  EXPECT_EQ(VmStateObjectFormat(ps_vmstate(ctx)), 3u);
  EXPECT_EQ(VmStateIsGlobal(ps_vmstate(ctx)), 0u);
  VmStateSetPacking(ps_vmstate(ctx), 0);
  VmStateSetGlobal(ps_vmstate(ctx), 1);
  EXPECT_EQ(pssave_(ctx), 2);
  EXPECT_EQ(VmStateIsGlobal(ps_vmstate(ctx)), 1u);
  psrestor_(ctx, 1);
  EXPECT_EQ(pssavedepth(ctx), 0);
  EXPECT_EQ(VmStateIsPacking(ps_vmstate(ctx)), 1u);
  EXPECT_EQ(VmStateIsGlobal(ps_vmstate(ctx)), 0u);
}

// ----- save and restore: what restore refuses ------------------------------------------------

TEST_F(VmTest, RestoreRefusesWhileFreedObjectsAreReachable) {
  struct Case {
    const char* what;
    std::function<void()> leave;  // runs after the save
    bool refused;
  };
  PsObject before = Array({Int(1)});
  PsObject oldString = Str("old");
  const Case cases[] = {
      {"array made after the save", [&] { Push(Array({})); }, true},
      {"string made after the save", [&] { Push(Str("new")); }, true},
      {"view of a string made after the save",
       [&] {
         PsObject s = Str("new"), v;
         PSSTR_Spawn(&s, 1, 1, &v);
         Push(v);
       },
       true},
      {"dictionary made after the save", [&] { Push(Dict()); }, true},
      {"dictionary begun after the save", [&] { PushDict(Dict()); }, true},
      {"newer save object",
       [&] {
         PsObject s;
         psmksave_(ctx, &s);
         Push(s);
       },
       true},
      {"array made before the save", [&] { Push(before); }, false},
      {"string made before the save", [&] { Push(oldString); }, false},
      {"dictionary made before the save on the dictionary stack", [&] { PushDict(Dict()); },
       false},
      {"global composites made after the save",
       [&] {
         Global();
         Push(Str("g"));
         Push(Array({}));
         Push(Dict());
         Local();
       },
       false},
      {"simple objects", [&] { Push(Int(1)); Push(Name("n")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool dictBefore = std::string(c.what).find("before the save on") != std::string::npos;
    if (dictBefore) c.leave();
    pssave_(ctx);
    if (!dictBefore) c.leave();
    const int32_t depth = Depth();
    const int32_t dicts = OSTACK_Size(&ctx->DictStack);
    const int32_t level = pssavedepth(ctx);
    if (c.refused) {
      EXPECT_EQ(ErrorOf([&] { psrestor_(ctx, 1); }), Pse(kPse_invalidrestore));
      EXPECT_EQ(Depth(), depth);
      EXPECT_EQ(OSTACK_Size(&ctx->DictStack), dicts);
      EXPECT_EQ(pssavedepth(ctx), level) << "a refused restore changes nothing";
      OSTACK_Drop(&ctx->OperandStack, Depth());
      OSTACK_Drop(&ctx->DictStack, OSTACK_Size(&ctx->DictStack));
    }
    psrestor_(ctx, 1);
    EXPECT_EQ(pssavedepth(ctx), 0);
    OSTACK_Drop(&ctx->OperandStack, Depth());
    OSTACK_Drop(&ctx->DictStack, OSTACK_Size(&ctx->DictStack));
  }
}

TEST_F(VmTest, RestoreRefusesLevelsThatAreNotLive) {
  EXPECT_EQ(ErrorOf([&] { psrestor_(ctx, 0); }), Pse(kPse_invalidrestore));
  EXPECT_EQ(ErrorOf([&] { psrestor_(ctx, 1); }), Pse(kPse_invalidrestore));
  // save dup restore restore
  PsObject save;
  psmksave_(ctx, &save);
  psrestorobj_(ctx, &save);
  EXPECT_EQ(ErrorOf([&] { psrestorobj_(ctx, &save); }), Pse(kPse_invalidrestore));
  // A save object of a level that has been restored and made again is
  // another save: neither equal nor identical to the new one.
  PsObject stale = save;
  PsObject fresh;
  psmksave_(ctx, &fresh);
  EXPECT_EQ(fresh.value.i, stale.value.i);
  EXPECT_FALSE(psobjeq(&fresh, &stale));
  EXPECT_FALSE(psobjsame(&fresh, &stale));
  EXPECT_EQ(ErrorOf([&] { psrestorobj_(ctx, &stale); }), Pse(kPse_invalidrestore));
  EXPECT_EQ(pssavedepth(ctx), 1);
  EXPECT_EQ(ErrorOf([&] { psrestorobj_(ctx, Ref(Int(1))); }), Pse(kPse_typecheck));
  // A plain save object (no serial) is checked by its level only.
  PsObject plain;
  ps_save(&plain, 1);
  psrestorobj_(ctx, &plain);
  EXPECT_EQ(pssavedepth(ctx), 0);
}

// A save object kept in a global array or dictionary and made again at the
// same level after a restore replaces the old one, so that restoring through
// the stored object restores the new level.
TEST_F(VmTest, ASaveObjectMadeAgainAtItsLevelReplacesTheStoredOne) {
  Global();
  PsObject gd = Dict();
  PsObject ga = Array({Int(0)});
  Local();
  struct Case {
    const char* what;
    std::function<void(const PsObject&)> store;
    std::function<PsObject()> load;
  };
  const Case cases[] = {
      {"global dictionary",
       [&](const PsObject& s) { psdict_put(ctx, gd.value.dict, "sv", &s); },
       [&] { return Lookup(gd, "sv"); }},
      {"global array",
       [&](const PsObject& s) { psaput_(ctx, &ga, 0, &s); },
       [&] { return ga.value.array[0]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 3; ++round) {
      PsObject save;
      psmksave_(ctx, &save);
      c.store(save);
      const PsObject stored = c.load();
      EXPECT_TRUE(psobjsame(&stored, &save)) << "round " << round;
      EXPECT_EQ(ErrorOf([&] { psrestorobj_(ctx, &stored); }), nullptr) << "round " << round;
      EXPECT_EQ(pssavedepth(ctx), 0);
    }
  }
}

TEST_F(VmTest, RestoreRefusesFilesWhoseStreamsItWouldClose) {
  FFs* before = gco::Up<FFs>(FFsBufNew("x", 1));
  psobjtrack_(ctx, gco::AsGeneric(before));
  pssave_(ctx);
  FFs* after = gco::Up<FFs>(FFsBufNew("y", 1));
  psobjtrack_(ctx, gco::AsGeneric(after));
  PsObject f;
  ps_file(&f, before);
  Push(f);
  pssave_(ctx);
  EXPECT_EQ(psobjtrackedsince(ctx, gco::AsGeneric(after), 1), 1);
  EXPECT_EQ(psobjtrackedsince(ctx, gco::AsGeneric(after), 2), 0);
  EXPECT_EQ(psobjtrackedsince(ctx, gco::AsGeneric(before), 1), 0);
  ps_file(&f, after);
  Push(f);
  EXPECT_EQ(ErrorOf([&] { psrestor_(ctx, 1); }), Pse(kPse_invalidrestore));
  psrestor_(ctx, 2);  // the level that opened it stays
  psopdec_(ctx, 1);
  psrestor_(ctx, 1);
  EXPECT_EQ(Depth(), 1);
  psopdec_(ctx, 1);
}

// ----- tracked objects -----------------------------------------------------------------------

TEST_F(VmTest, TrackedObjectsGoWithTheirLevel) {
  const int32_t live = LivePageDevices();
  PageDev* base = PageDevNew(ctx);
  psobjtrack_(ctx, gco::AsGeneric(base));
  Global();
  PageDev* global = PageDevNew(ctx);
  psobjtrack_(ctx, gco::AsGeneric(global));
  Local();
  pssave_(ctx);
  PageDev* inner = PageDevNew(ctx);
  psobjtrack_(ctx, gco::AsGeneric(inner));
  pssave_(ctx);
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(base)));
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(inner)));
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(global)));
  EXPECT_EQ(LivePageDevices(), live + 3);
  psrestor_(ctx, 2);
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(inner))) << "level 1's list is back";
  psrestor_(ctx, 1);
  EXPECT_EQ(LivePageDevices(), live + 2);
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(base)));
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(global)));
  psobjpurge_(ctx);
  EXPECT_EQ(LivePageDevices(), live + 1);
  EXPECT_FALSE(psobjistracked(ctx, nullptr));
  psobjtrack_(ctx, nullptr);
}

TEST_F(VmTest, TrackingTakesOverTheCallersUse) {
  PageDev* d = PageDevNew(ctx);
  GCO_Use(d);  // the test's own use
  psobjtrack2_(ctx, gco::AsGeneric(d), 0);
  EXPECT_EQ(GCO_GetUseCount(d), 2);
  GCO_Use(d);
  psobjtrack2_(ctx, gco::AsGeneric(d), 1);  // a second owner
  EXPECT_EQ(GCO_GetUseCount(d), 3);
  psobjpurge_(ctx);
  EXPECT_EQ(GCO_GetUseCount(d), 2);
  GCO_Discard(d);
}

TEST_F(VmTest, TrackedObjectsAreFoundWithoutWalkingTheLists) {
  std::vector<PageDev*> devices;
  for (int i = 0; i < 300; ++i) {
    devices.push_back(PageDevNew(ctx));
    psobjtrack2_(ctx, gco::AsGeneric(devices.back()), 0);
  }
  PageDev* twice = devices[7];
  GCO_Use(twice);
  psobjtrack2_(ctx, gco::AsGeneric(twice), 0);  // a second link in the same list
  PageDev* loose = PageDevNew(ctx);
  ObList* list = gco::Up<ObList>(ctx->LocalTracked);
  // The answers with the list's links out of reach are those of the index.
  auto tracked = [&](PageDev* d) {
    ObLink* head = std::exchange(list->Head, nullptr);
    ObLink* tail = std::exchange(list->Tail, nullptr);
    const int answer = psobjistracked(ctx, gco::AsGeneric(d));
    list->Head = head;
    list->Tail = tail;
    return answer != 0;
  };
  for (PageDev* d : devices) EXPECT_TRUE(tracked(d));
  EXPECT_FALSE(tracked(loose));
  // A link that leaves takes its entry along (its use passes to the test);
  // the object's other link still counts.
  ASSERT_EQ(OwnershipListRelease(gco::AsGeneric(ctx->LocalTracked), gco::AsGeneric(twice)), 1);
  GCO_Discard(twice);
  EXPECT_TRUE(tracked(twice));
  ASSERT_EQ(OwnershipListRelease(gco::AsGeneric(ctx->LocalTracked), gco::AsGeneric(twice)), 1);
  EXPECT_FALSE(tracked(twice));
  EXPECT_TRUE(tracked(devices[6]));
  EXPECT_TRUE(tracked(devices[8]));
  // Tracked again, it is found again.
  psobjtrack2_(ctx, gco::AsGeneric(twice), 0);
  EXPECT_TRUE(tracked(twice));
  // A level's list goes with the level, and with it its entries.
  pssave_(ctx);
  PageDev* inner = PageDevNew(ctx);
  GCO_Use(inner);
  psobjtrack2_(ctx, gco::AsGeneric(inner), 0);
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(inner)));
  EXPECT_TRUE(psobjistracked(ctx, gco::AsGeneric(devices[0])));  // in the saved list
  psrestor_(ctx, 1);
  EXPECT_FALSE(psobjistracked(ctx, gco::AsGeneric(inner)));
  EXPECT_TRUE(tracked(devices[299]));
  GCO_Discard(inner);
  GCO_Discard(loose);
}

// ----- graphics-state levels -------------------------------------------------------------------

TEST_F(VmTest, SaveAndRestoreCarryTheGraphicsState) {
  StartGraphics();
  GStateRecord* outer = ctx->GState;
  outer->ctm[4] = 10;
  pssave_(ctx);
  ASSERT_NE(ctx->GState, outer);
  EXPECT_EQ(ctx->GState->ctm[4], 10) << "the new level starts with a copy";
  ctx->GState->ctm[4] = 20;
  psgsave_(ctx);
  psgsave_(ctx);
  EXPECT_EQ(psgsavedepth(ctx), 3);
  ctx->GState->ctm[4] = 30;
  psgrestor_(ctx);
  EXPECT_EQ(ctx->GState->ctm[4], 20);
  psrestor_(ctx, 1);
  EXPECT_EQ(ctx->GState, outer);
  EXPECT_EQ(ctx->GState->ctm[4], 10);
  EXPECT_EQ(psgsavedepth(ctx), 1);
}

TEST_F(VmTest, GrestoreAtTheBottomOfASaveLevelCopiesTheSavedState) {
  StartGraphics();
  ctx->GState->ctm[0] = 2;
  pssave_(ctx);
  ctx->GState->ctm[0] = 5;
  psgrestor_(ctx);
  EXPECT_EQ(psgsavedepth(ctx), 1);
  EXPECT_EQ(ctx->GState->ctm[0], 2);
  psrestor_(ctx, 1);
}

TEST_F(VmTest, RestoreLetsGoOfTheDepartedPageDevice) {
  StartGraphics();
  PageDev* a = PageDevNew(ctx);
  GxStateSetPageDevice(ps_gxs_top(ctx), a);
  pssave_(ctx);
  psgsave_(ctx);
  EXPECT_EQ(PageDevPrevious(ctx), a);
  PageDev* b = PageDevNew(ctx);
  GxStateSetPageDevice(ps_gxs_top(ctx), b);
  GCO_Discard(b);
  GCO_Use(b);  // watch it
  psrestor_(ctx, 1);
  // (The EndPage and BeginPage procedures that run are tested with the
  // painting layer, tests/paint.)
  EXPECT_EQ(GCO_GetUseCount(b), 1) << "the levels let go of the departed device";
  GCO_Discard(b);
  GCO_Discard(a);
  EXPECT_EQ(GxStatePageDevice(ps_gxs_top(ctx)), a);
}

// ----- font directory ----------------------------------------------------------------------------

TEST_F(VmTest, RestoreResetsTheFontDirectoryForTheAllocationMode) {
  Global();
  PsObject systemdict = Dict(8);
  PsObject globalDir = Dict(), localDir;
  psdict_put(ctx, systemdict.value.dict, "FontDirectory", &globalDir);
  psdict_put(ctx, systemdict.value.dict, "GlobalFontDirectory", &globalDir);
  Local();
  localDir = Dict();
  ctx->LimitAccess = -1;
  psdict_put(ctx, systemdict.value.dict, "LocalFontDirectory", &localDir);
  ctx->LimitAccess = 0;
  PushDict(systemdict);
  pssave_(ctx);
  psrestor_(ctx, 1);
  EXPECT_EQ(Lookup(systemdict, "FontDirectory").value.dict, localDir.value.dict);
  EXPECT_EQ(ctx->LimitAccess, 0);
  Global();
  psresetfontdir_(ctx);
  EXPECT_EQ(Lookup(systemdict, "FontDirectory").value.dict, globalDir.value.dict);
  // A void directory leaves FontDirectory alone.
  PsObject v;
  ps_void(&v);
  psdict_put(ctx, systemdict.value.dict, "LocalFontDirectory", &v);
  Local();
  psresetfontdir_(ctx);
  EXPECT_EQ(Lookup(systemdict, "FontDirectory").value.dict, globalDir.value.dict);
  OSTACK_Drop(&ctx->DictStack, 1);
}

// ----- nesting and shut-down -------------------------------------------------------------------

TEST_F(VmTest, SaveNestingIsBounded) {
  for (int32_t i = 1; i <= kPsMaxSaveLevel; ++i) ASSERT_EQ(pssave_(ctx), i);
  EXPECT_EQ(ErrorOf([&] { pssave_(ctx); }), Pse(kPse_limitcheck));
  psrestor_(ctx, 1);
  EXPECT_EQ(pssavedepth(ctx), 0);
}

TEST_F(VmTest, ShutDownReleasesOpenLevelsAndEverythingInThem) {
  StartGraphics();
  const int32_t live = LivePageDevices();
  pssave_(ctx);
  psobjtrack_(ctx, gco::AsGeneric(PageDevNew(ctx)));
  pssetbaggage(ctx, psalloc(ctx, 4), gco::AsGeneric(PageDevNew(ctx)));
  Array({Str("a"), Dict()});
  pssave_(ctx);
  psgsave_(ctx);
  EXPECT_EQ(LivePageDevices(), live + 2);
  // TearDown's psmfin_ and the live-block check do the rest.
}

TEST_F(VmTest, ContextFieldsOutsideTheHostRecordAreReset) {
  InterpContext* other = NewContext();
  other->host.StepLimit = 7;
  other->host.SourceName[0] = 'x';
  other->PageCounter = 5;
  other->LimitAccess = -3;
  psminit_(other);
  gx_install(other);
  EXPECT_EQ(other->host.StepLimit, 7u);
  EXPECT_EQ(other->host.SourceName[0], 'x');
  EXPECT_EQ(other->PageCounter, 0);
  EXPECT_EQ(other->LimitAccess, 0);
  EXPECT_EQ(pssavedepth(other), 0);
  EXPECT_EQ(VmStateIsGlobal(ps_vmstate(other)), 1u) << "level 0 starts in global mode";
  EXPECT_EQ(VmStateObjectFormat(ps_vmstate(other)), 1u);
  psmfin_(other);
  EXPECT_EQ(other->SaveStack, nullptr);
  rt_free(other);
}

// ----- Stack -----------------------------------------------------------------------------------

class StackTest : public RuntimeTest {
 protected:
  void BindMore() override { GCO_Discard(StackNew(4, nullptr)); }
  static std::vector<int32_t> Ints(Stack* s) {  // bottom first
    std::vector<int32_t> v;
    for (int32_t i = static_cast<int32_t>(StackCount(s)) - 1; i >= 0; --i)
      v.push_back(*static_cast<int32_t*>(StackIndex(s, i)));
    return v;
  }
  static Stack* Of(std::initializer_list<int32_t> values) {
    Stack* s = StackNew(sizeof(int32_t), nullptr);
    for (int32_t v : values) StackPush(s, &v);
    return s;
  }
};

struct Released {
  std::vector<intptr_t> elements;
  std::vector<void*> arguments;
};
Released* gReleased = nullptr;
void Record(void* element, void* argument, void*, int32_t) {
  gReleased->elements.push_back(reinterpret_cast<intptr_t>(element));
  gReleased->arguments.push_back(argument);
}

TEST_F(StackTest, IndexTopAndExchange) {
  EXPECT_EQ(StackNew(-1, nullptr), nullptr);
  Stack* s = Of({1, 2, 3});
  EXPECT_EQ(*static_cast<int32_t*>(StackTop(s)), 3);
  EXPECT_EQ(*static_cast<int32_t*>(StackIndex(s, 2)), 1);
  EXPECT_EQ(StackIndex(s, 3), nullptr);
  EXPECT_EQ(StackIndex(s, -1), nullptr);
  EXPECT_TRUE(StackExch(s));
  EXPECT_EQ(Ints(s), (std::vector<int32_t>{1, 3, 2}));
  int32_t out[2];
  EXPECT_TRUE(StackCopyTop(s, 1, 2, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 2);
  EXPECT_FALSE(StackCopyTop(s, 1, 3, out));
  EXPECT_FALSE(StackPopN(s, 4));
  EXPECT_EQ(StackCount(s), 3u);
  EXPECT_TRUE(StackPopN(s, 3));
  EXPECT_EQ(StackTop(s), nullptr);
  EXPECT_FALSE(StackPop(s));
  EXPECT_FALSE(StackDrop(s));
  EXPECT_FALSE(StackExch(s));
  GCO_Discard(s);
}

TEST_F(StackTest, RollFollowsTheRollOperator) {
  struct Case {
    int32_t i, n, j;
    bool ok;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {2, 3, 1, true, {1, 4, 2, 3}},  // the group 2 3 4 (4 on top) of 1 2 3 4
      {2, 3, -1, true, {1, 3, 4, 2}},
      {2, 3, 4, true, {1, 4, 2, 3}},
      {2, 3, 3, true, {1, 2, 3, 4}},
      {3, 2, 1, true, {2, 1, 3, 4}},
      {3, 4, 1000000001, true, {4, 1, 2, 3}},
      {0, 1, 1, true, {1, 2, 3, 4}},
      {4, 2, 1, false, {1, 2, 3, 4}},
      {1, 3, 1, false, {1, 2, 3, 4}},
      {-1, 1, 1, false, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    Stack* s = Of({1, 2, 3, 4});
    EXPECT_EQ(StackRoll(s, c.i, c.n, c.j), c.ok);
    EXPECT_EQ(Ints(s), c.expected) << "i " << c.i << " n " << c.n << " j " << c.j;
    GCO_Discard(s);
  }
}

TEST_F(StackTest, GrowsByDoublingAndShrinksWellBelowHalf) {
  Stack* s = StackNew(0, nullptr);
  EXPECT_EQ(s->capacity, 16u);
  for (intptr_t i = 0; i < 17; ++i) StackPushPtr(s, reinterpret_cast<void*>(i));
  EXPECT_EQ(s->capacity, 32u);
  EXPECT_EQ(StackIndex(s, 0), reinterpret_cast<void*>(16));
  while (StackCount(s)) StackDrop(s);
  EXPECT_EQ(s->capacity, 32u) << "the count never falls below 32 / 2 - 16";
  for (intptr_t i = 0; i < 65; ++i) StackPushPtr(s, reinterpret_cast<void*>(i));
  EXPECT_EQ(s->capacity, 128u);
  while (StackCount(s) >= 48) StackDrop(s);
  EXPECT_EQ(s->capacity, 64u);
  while (StackCount(s) >= 16) StackDrop(s);
  EXPECT_EQ(s->capacity, 32u);
  EXPECT_EQ(StackIndex(s, 0), reinterpret_cast<void*>(14));
  GCO_Discard(s);
}

TEST_F(StackTest, PoppedElementsAreReleasedDroppedOnesAreNot) {
  Released released;
  gReleased = &released;
  Stack* s = StackNew(0, Record);
  for (intptr_t i = 1; i <= 4; ++i) StackPushPtr(s, reinterpret_cast<void*>(i));
  int marker = 0;
  EXPECT_TRUE(StackPop(s, &marker));
  EXPECT_TRUE(StackDrop(s));
  GCO_Discard(s);  // Clear releases the rest
  EXPECT_EQ(released.elements, (std::vector<intptr_t>{4, 2, 1}));
  EXPECT_EQ(released.arguments[0], &marker);
  gReleased = nullptr;
}

}  // namespace
