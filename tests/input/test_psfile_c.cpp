// The file layer's exported entry points: the C signatures (the overloads
// C callers link to) and that they do what the std::string_view forms do.
// tests/input/file_layer_link.c links them from C against libvomex.so.
#include <gtest/gtest.h>

#include <string>

#include "input/psfile.h"
#include "ps_harness.h"
#include "runtime_fixture.h"

namespace {

// Each exported name has an overload of exactly this type.
[[maybe_unused]] void (*const kInit)(InterpContext*) = &psfinit_;
[[maybe_unused]] void (*const kFin)(InterpContext*) = &psffin_;
[[maybe_unused]] void (*const kOpen)(InterpContext*, PsObject*, const char*, const char*) =
    &psf_openfile_;
[[maybe_unused]] void (*const kChkRead)(FFs*) = &psf_chkread;
[[maybe_unused]] void (*const kChkWrite)(FFs*) = &psf_chkwrite;
[[maybe_unused]] void (*const kRename)(InterpContext*, const char*, const char*) = &psfrename;
[[maybe_unused]] void (*const kDelete)(InterpContext*, const char*) = &psfdelete;
[[maybe_unused]] void (*const kReadLine)(InterpContext*, const PsObject*, PsObject*) =
    &psfreadline_;
[[maybe_unused]] void (*const kPrint)(InterpContext*, const void*, int64_t) = &psfprint_;
[[maybe_unused]] int (*const kDirNext)(InterpContext*, const char*, char*, int64_t) = &psfdirnext;

class FileLayerC : public RuntimeTest {
 protected:
  void BindMore() override {
    Pse_Code(0);
    ps_harness::Interp warm;
    warm.Run("1 2 add");
  }
  std::string ErrorName(rt_Code code) { return code ? rt_CodeName(code) : ""; }
};

TEST_F(FileLayerC, EntryPointsBehaveAsTheirStringViewForms) {
  ps_harness::Interp interp;
  InterpContext* c = interp.c;
  GcoRef<FFsBuf> out(FFsBufNewOwnedWriter()), err(FFsBufNewOwnedWriter());
  c->StdOut = gco::Up<FFs>(out.get());
  c->StdErr = gco::Up<FFs>(err.get());

  PsObject f;
  kOpen(c, &f, "%stderr", "w");
  EXPECT_EQ(f.type, kPsFile);
  EXPECT_EQ(f.value.file, c->StdErr);
  EXPECT_EQ(ErrorName(ErrorOf([&] { kOpen(c, &f, "x", "rw"); })), "invalidfileaccess");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kOpen(c, &f, "x", ""); })), "invalidfileaccess");
  // No write directory: nothing can be written, renamed or removed.
  EXPECT_EQ(ErrorName(ErrorOf([&] { kOpen(c, &f, "out.txt", "w"); })), "invalidfileaccess");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kRename(c, "a.txt", "b.txt"); })), "invalidfileaccess");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kDelete(c, "a.txt"); })), "invalidfileaccess");

  EXPECT_EQ(ErrorName(ErrorOf([&] { kChkRead(nullptr); })), "ioerror");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kChkWrite(nullptr); })), "ioerror");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kChkRead(c->StdOut); })), "invalidfileaccess");
  EXPECT_EQ(ErrorName(ErrorOf([&] { kChkWrite(c->StdOut); })), "");

  kPrint(c, "hello", 5);
  int64_t n = 0;
  const uint8_t* data = FFsBufGetData(out.get(), &n, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(n)), "hello");

  // The enumerator names nothing, and leaves an empty name in the buffer.
  char name[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(kDirNext(c, "*", name, sizeof name), 1);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(kDirNext(c, "*", nullptr, 0), 1);

  c->StdOut = nullptr;
  c->StdErr = nullptr;
}

}  // namespace
