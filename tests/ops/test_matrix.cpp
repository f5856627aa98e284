// The float-matrix toolkit and the matrix operators.
#include <cmath>

#include "psops_fixture.h"
#include "interp/psseams.h"

namespace {

using MatrixTest = PsOpsTest;

// ----- the toolkit -------------------------------------------------------------------------

TEST_F(MatrixTest, ConcatAppliesTheFirstMatrixFirstAndMayWorkInPlace) {
  const float scale[6] = {2, 0, 0, 3, 0, 0};
  const float shift[6] = {1, 0, 0, 1, 10, 20};
  float r[6];
  // The shift comes last, so it is not scaled and 10 and 20 arrive unchanged.
  psconcat(scale, shift, r);  // scale, then translate
  const float expect[6] = {2, 0, 0, 3, 10, 20};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], expect[i]) << i;
  float m[6] = {1, 0, 0, 1, 10, 20};
  // Here the shift is scaled too: 10 * 2 = 20 and 20 * 3 = 60. With m as input and output, an
  // element stored too early would spoil the sums that still need its old value.
  psconcat(m, scale, m);  // translate, then scale; out is an input
  const float expect2[6] = {2, 0, 0, 3, 20, 60};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], expect2[i]) << i;
  // The matrices above are diagonal and leave the cross terms at zero. A shear applied twice
  // exercises them: r[1] is 1 * 1 + 1 * 1 = 2.
  const float shear[6] = {1, 1, 0, 1, 0, 0};
  psconcat(shear, shear, r);
  EXPECT_EQ(r[1], 2.0f);
}

// The comparisons are exact on purpose. A cosine computed from a rounded pi / 2 is a tiny non-zero
// number, so quarter turns have to be recognised and given whole values.
TEST_F(MatrixTest, RotationIsExactOnQuarterTurns) {
  const float id[6] = {1, 0, 0, 1, 5, 6};
  float r[6];
  // a is the expected cosine and b the expected sine. Angles beyond one turn and negative ones
  // must reduce first: 450 is 360 + 90 and so behaves as 90.
  struct Turn {
    double angle;
    float a, b;
  } turns[] = {{90, 0, 1}, {-90, 0, -1}, {270, 0, -1}, {450, 0, 1}, {180, -1, 0}, {-360, 1, 0}};
  for (const Turn& t : turns) {
    psrotmtx(id, r, t.angle);
    EXPECT_EQ(r[0], t.a) << t.angle;
    EXPECT_EQ(r[1], t.b) << t.angle;
    // For a zero sine this compares with -0.0f, which equals 0.0f, so the sign of a zero in the
    // result does not matter.
    EXPECT_EQ(r[2], -t.b) << t.angle;
    EXPECT_EQ(r[3], t.a) << t.angle;
    // The rotation is applied before the matrix it is given, so the translation of 5 and 6 is not
    // turned.
    EXPECT_EQ(r[4], 5.0f);
    EXPECT_EQ(r[5], 6.0f);
  }
  psrotmtx(id, r, 45);
  EXPECT_NEAR(r[0], std::sqrt(0.5), 1e-6);
  // Angles far outside the integer range take the general path.
  psrotmtx(id, r, 1e300);
  // Half a degree past a quarter turn must not be taken for one: the cosine is about -0.0087,
  // small but not zero.
  psrotmtx(id, r, 90.5);
  EXPECT_NE(r[0], 0.0f);
}

TEST_F(MatrixTest, InverseAndSingularMatrices) {
  const float diag[6] = {2, 0, 0, 4, 10, 20};
  float r[6];
  psinvmtx(diag, r);
  // The scales invert to 1/2 and 1/4, and the translation to -10 * 0.5 and -20 * 0.25, both -5.
  // These values are exact in binary, so equality can be asked for.
  const float expect[6] = {0.5f, 0, 0, 0.25f, -5, -5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], expect[i]) << i;
  const float rot[6] = {0, 1, -1, 0, 3, 4};
  psinvmtx(rot, r);
  float x, y;
  pstrans(r, &x, &y, 0, 3, 4);  // the image of the origin goes back to it
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 0, 1e-6);
  // The second matrix has no zero element, yet its determinant is 1 * 4 - 2 * 2 = 0. The last one
  // is regular on paper, but its inverse would need 1e39, which is beyond a float.
  const float singular[][6] = {{2, 0, 0, 0, 0, 0}, {1, 2, 2, 4, 0, 0}, {0, 0, 0, 0, 0, 0},
                               {1e-39f, 0, 0, 1e-39f, 0, 0}};
  for (const auto& m : singular) {
    // The sevens are a marker: if the error came after a partial store, the first element would no
    // longer be 7.
    float out[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(ErrorOf([&] { psinvmtx(m, out); }), Pse_Code(kPse_undefinedresult)) << m[0];
    EXPECT_EQ(out[0], 7.0f) << "a failed inversion leaves the output alone";
  }
  EXPECT_EQ(ErrorOf([&] { psitrans(singular[1], &x, &y, 0, 1, 1); }),
            Pse_Code(kPse_undefinedresult));
  // The flag 1 asks for a distance, so the translation is ignored: 4 / 2 and 8 / 4. As a position
  // the same point would give -3 and -3.
  psitrans(diag, &x, &y, 1, 4, 8);
  EXPECT_EQ(x, 2.0f);
  EXPECT_EQ(y, 2.0f);
}

TEST_F(MatrixTest, TransformAndDistance) {
  const float m[6] = {2, 0, 0, 3, 10, 20};
  float x, y;
  // With flag 0 the point is a position: 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23. With flag 1, below,
  // the translation drops out.
  pstrans(m, &x, &y, 0, 1, 1);
  EXPECT_EQ(x, 12.0f);
  EXPECT_EQ(y, 23.0f);
  pstrans(m, &x, &y, 1, 1, 1);
  EXPECT_EQ(x, 2.0f);
  EXPECT_EQ(y, 3.0f);
  const float p[2] = {0, 0}, q[2] = {3, 4};
  EXPECT_EQ(psdist(p, q), 5.0);
  EXPECT_EQ(psdist(q, q), 0.0);
}

TEST_F(MatrixTest, ArraysAndMatrices) {
  ps_harness::Outcome r = Run("[1 2 3 4 5 6.5] [1 2 3 4 5 /x] [1 2 3 4 5] [null 0 0 0 0 0]");
  ASSERT_EQ(r.error, "");
  // Index 0 is the top of the stack, so the array pushed first is at 3. These pointers refer to
  // stack entries and are used while the four arrays stay there.
  PsObject* good = OSTACK_At(&ctx->OperandStack, 3);
  PsObject* name = OSTACK_At(&ctx->OperandStack, 2);
  PsObject* shortArray = OSTACK_At(&ctx->OperandStack, 1);
  PsObject* nulls = OSTACK_At(&ctx->OperandStack, 0);
  // The second argument of 1 lets null elements pass, as a fresh `6 array` has them and is a fair
  // target for writing. A name element is refused even then.
  EXPECT_EQ(psismtx(good, 0), 1);
  EXPECT_EQ(psismtx(name, 1), 0);
  EXPECT_EQ(psismtx(shortArray, 0), 0);
  EXPECT_EQ(psismtx(nulls, 0), 0);
  EXPECT_EQ(psismtx(nulls, 1), 1);
  float m[6];
  psar2mtx(good, m);
  EXPECT_EQ(m[5], 6.5f);
  // Reading a matrix with a bad element is a typecheck, while writing into an unsuitable array is
  // a rangecheck. The two directions report differently.
  EXPECT_EQ(ErrorOf([&] { psar2mtx(name, m); }), Pse_Code(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { psar2mtx(nulls, m); }), Pse_Code(kPse_typecheck));
  EXPECT_EQ(ErrorOf([&] { psmtx2ar_(ctx, m, shortArray); }), Pse_Code(kPse_rangecheck));
  EXPECT_EQ(ErrorOf([&] { psmtx2ar_(ctx, m, name); }), Pse_Code(kPse_rangecheck));
  // m still holds the values read from the good array, despite the failed reads in between. Nulls
  // are replaced, and whole numbers are stored as reals.
  psmtx2ar_(ctx, m, nulls);
  EXPECT_EQ(ps_harness::Print(ctx, *nulls), "[1.0 2.0 3.0 4.0 5.0 6.5]");
}

TEST_F(MatrixTest, DefaultMatrixFollowsTheDeviceAndThePageTransform) {
  // The scale is resolution over 72, here 300 / 72 = 4.1667. A device height flips y and moves the
  // origin by that height, so y = 1 lands at 3300 - 4.1667 = 3295.8333.
  ctx->GState->resolution[0] = 300;
  ctx->GState->resolution[1] = 300;
  ps_devcaps_setword(ctx, kDevCapsDeviceHeight, 3300);
  Check({{"matrix defaultmatrix", "[4.1667 0.0 0.0 -4.1667 0.0 3300.0]", ""}});
  Check({{"initmatrix 1 1 transform", "4.1667 3295.8333", ""}});
  // A height of 0 means no flip. The vertical scale is now 144 / 72 = 2, and the offset of 5 set
  // below is scaled with it to 10.
  ps_devcaps_setword(ctx, kDevCapsDeviceHeight, 0);
  ctx->GState->resolution[0] = 72;
  ctx->GState->resolution[1] = 144;
  ctx->host.PageTranslation[0] = 10;
  ctx->host.BBoxOffset[1] = 5;
  Check({{"matrix defaultmatrix", "[1.0 0.0 0.0 2.0 10.0 10.0]", ""}});
  // Page scale and rotation act before the resolution: 2 * 2 = 4 for the one element, -2 * 1 = -2
  // for the other. The translation stays 10 and 10, neither scaled nor turned by them.
  ctx->host.PageScale[0] = 2;
  ctx->host.PageScale[1] = 2;
  ctx->host.PageRotation = 90;
  Check({{"matrix defaultmatrix", "[0.0 4.0 -2.0 0.0 10.0 10.0]", ""}});
  // The device's own matrix replaces the resolution.
  ctx->host = InterpHost{};
  ps_devcaps_setword(ctx, kDevCapsOwnMatrix, 1);
  const float own[6] = {0.5f, 0, 0, -0.5f, 1, 2};
  // The capabilities are addressed by byte offset, so the six floats are copied in as bytes. The
  // resolution is still 72 by 144, and none of it may show in the result.
  std::memcpy(reinterpret_cast<uint8_t*>(&ctx->DevCaps) + kDevCapsMatrix, own, sizeof own);
  Check({{"matrix defaultmatrix", "[0.5 0.0 0.0 -0.5 1.0 2.0]", ""}});
}

// ----- operators ----------------------------------------------------------------------------

TEST_F(MatrixTest, MatrixArrays) {
  // An input matrix of the wrong length is a typecheck, a destination of the wrong length a
  // rangecheck. Failed rows also show that the destination kept its old elements.
  Check({
      {"matrix", "[1.0 0.0 0.0 1.0 0.0 0.0]", ""},
      {"6 array identmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]", ""},
      {"6 array currentmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]", ""},
      {"5 array identmatrix", "[null null null null null]", "rangecheck"},
      {"7 array currentmatrix", "[null null null null null null null]", "rangecheck"},
      {"[1 2 3 4 5 (x)] currentmatrix", "[1 2 3 4 5 (x)]", "rangecheck"},
      {"1 currentmatrix", "1", "typecheck"},
      // Written into a read-only array.
      {"0 0 0 0 0 0 6 packedarray currentmatrix", "[0 0 0 0 0 0]", "invalidaccess"},
      {"[2 0 0 2 0 0] [1 0 0 1 5 5] matrix concatmatrix", "[2.0 0.0 0.0 2.0 5.0 5.0]", ""},
      {"[2 0 0 2 0 0] [1 0 0 1 5] matrix concatmatrix", "[2 0 0 2 0 0] [1 0 0 1 5] [1.0 0.0 0.0 1.0 0.0 0.0]",
       "typecheck"},
      {"[2 0 0 4 10 20] matrix invertmatrix", "[0.5 0.0 0.0 0.25 -5.0 -5.0]", ""},
      {"[2 0 0 0 0 0] matrix invertmatrix", "[2 0 0 0 0 0] [1.0 0.0 0.0 1.0 0.0 0.0]",
       "undefinedresult"},
      {"[1 2 2 4 0 0] matrix invertmatrix", "[1 2 2 4 0 0] [1.0 0.0 0.0 1.0 0.0 0.0]",
       "undefinedresult"},
      {"[1 0 0 1 0 0] 5 array invertmatrix", "[1 0 0 1 0 0] [null null null null null]",
       "rangecheck"},
  });
}

TEST_F(MatrixTest, CtmOperators) {
  // Rows start from an identity CTM; otherwise the second `90 rotate` would add up to 180. New
  // transforms act before older ones: after scaling by 2, a shift of 10 20 puts the origin at 20
  // 40.
  Check({
      {"90 rotate 6 array currentmatrix", "[0.0 1.0 -1.0 0.0 0.0 0.0]", ""},
      {"90 rotate matrix currentmatrix 0 get 0 eq", "true", ""},
      // With a matrix operand the cosine is computed, not taken exactly.
      {"90 matrix rotate 0 get 0 eq", "false", ""},
      {"90 matrix rotate 1 get", "1.0", ""},
      {"-90 rotate matrix currentmatrix", "[0.0 -1.0 1.0 0.0 0.0 0.0]", ""},
      {"270 rotate matrix currentmatrix", "[0.0 -1.0 1.0 0.0 0.0 0.0]", ""},
      {"450 rotate matrix currentmatrix", "[0.0 1.0 -1.0 0.0 0.0 0.0]", ""},
      // Scale factors snap to a near non-zero integer, never to zero.
      {"1.005 1 scale matrix currentmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]", ""},
      {"2.999 -0.995 scale matrix currentmatrix", "[3.0 0.0 0.0 -1.0 0.0 0.0]", ""},
      {"0.005 0.005 scale matrix currentmatrix 0 get 0.005 eq", "true", ""},
      {"2 3 matrix scale", "[2.0 0.0 0.0 3.0 0.0 0.0]", ""},
      {"10 20 translate 0 0 transform", "10.0 20.0", ""},
      {"10 20 matrix translate", "[1.0 0.0 0.0 1.0 10.0 20.0]", ""},
      {"2 2 scale 10 20 translate 0 0 transform", "20.0 40.0", ""},
      {"[2 0 0 2 0 0] concat [1 0 0 1 5 5] concat 1 1 transform", "12.0 12.0", ""},
      {"[2 0 0 2 0 0] setmatrix matrix currentmatrix", "[2.0 0.0 0.0 2.0 0.0 0.0]", ""},
      {"[2 0 0 2 0 0] setmatrix initmatrix matrix currentmatrix", "[1.0 0.0 0.0 1.0 0.0 0.0]", ""},
      {"[1 0 0 1 0 /a] setmatrix", "[1 0 0 1 0 /a]", "typecheck"},
      {"(a) 1 translate", "(a) 1", "typecheck"},
      {"1 translate", "1", "stackunderflow"},
      {"45 (m) rotate", "45 (m)", "typecheck"},
      {"1 2 5 array scale", "1 2 [null null null null null]", "rangecheck"},
      // A CTM that would stop being finite is refused, and left as it was.
      {"1e30 1e30 scale 1e30 1e30 scale", "1.0e+30 1.0e+30", "undefinedresult"},
  });
  // The CTM is still the one the last row left: its first scale succeeded, and the second would
  // have needed 1e60.
  EXPECT_EQ(psctm_(ctx)[0], 1e30f) << "the failed scale left the CTM alone";
}

TEST_F(MatrixTest, TransformFamily) {
  // The d forms skip the translation: 3 * 2 + 10 = 16 against 3 * 2 = 6. Without a matrix on top
  // of the stack the CTM is used.
  Check({
      {"3 4 [2 0 0 2 10 20] transform", "16.0 28.0", ""},
      {"3 4 [2 0 0 2 10 20] dtransform", "6.0 8.0", ""},
      {"16 28 [2 0 0 2 10 20] itransform", "3.0 4.0", ""},
      {"6 8 [2 0 0 2 10 20] idtransform", "3.0 4.0", ""},
      {"1 2 transform", "1.0 2.0", ""},
      {"2 2 scale 1 2 itransform", "0.5 1.0", ""},
      // Failures leave the operands as they were (integers stay integers).
      {"1 2 [0 0 0 0 0 0] itransform", "1 2 [0 0 0 0 0 0]", "undefinedresult"},
      {"1 2 [1 0 0 1 0] transform", "1 2 [1 0 0 1 0]", "typecheck"},
      {"1 (a) transform", "1 (a)", "typecheck"},
      {"1 2 (a) [1 0 0 1 0 0] transform", "1 2 (a) [1 0 0 1 0 0]", "typecheck"},
      {"1e30 1 [1e30 0 0 1 0 0] transform", "1.0e+30 1 [1.0e+30 0 0 1 0 0]", "undefinedresult"},
  });
}

// A matrix written into an array at a save level is undone by restore
// exactly as the same reals stored by put: each row runs with `W` as
// currentmatrix and as puts of the CTM's elements, one by one.
TEST_F(MatrixTest, MatrixWritesAreUndoneByRestoreLikePuts) {
  // putall takes a target array and a matrix, copies the six elements by put and leaves the target
  // on the stack. currentmatrix leaves its array there too, so the two can stand in for each
  // other.
  ASSERT_EQ(Run("/putall { /t exch def /a exch def 0 1 5 { a exch dup t exch get put } for a } "
                "bind def").error,
            "");
  struct Row {
    const char* program;
    const char* stack;
  };
  // The type of a number tells which write survived: 1.0 is a stored matrix element, a plain 1 the
  // original integer. In the nested row the inner restore brings back 1.0 and the outer one 1.
  const Row rows[] = {
      {"/m [1 2 3 4 5 6] def m W", "[1.0 0.0 0.0 1.0 0.0 0.0]"},
      {"/m [1 2 3 4 5 6] def save m W pop restore m", "[1 2 3 4 5 6]"},
      // The second write of a level finds its slots logged already.
      {"/m [1 2 3 4 5 6] def save m W pop [2 0 0 2 0 0] setmatrix m W pop restore m",
       "[1 2 3 4 5 6]"},
      {"/m [1 2 3 4 5 6] def save m W pop save [2 0 0 2 0 0] setmatrix m W pop restore "
       "m 0 get exch restore m 0 get",
       "1.0 1"},
      // A matrix made at a level holds slots of that level: a write one
      // level up is undone.
      {"save /m matrix def save [2 0 0 2 0 0] setmatrix m W pop restore m 0 get m 3 get "
       "3 -1 roll restore",
       "1.0 1.0"},
      {"/m 6 array def save m W pop restore m", "[null null null null null null]"},
      // A global array is never logged: the write outlives the restore.
      {"save true setglobal [1 2 3 4 5 6] false setglobal save exch W exch restore exch restore",
       "[1.0 0.0 0.0 1.0 0.0 0.0]"},
  };
  for (const Row& row : rows) {
    for (const char* write : {"currentmatrix", "matrix currentmatrix putall"}) {
      std::string program = row.program;
      // The search restarts after each replacement and ends because neither replacement text
      // contains a capital W.
      for (size_t at; (at = program.find('W')) != std::string::npos;)
        program.replace(at, 1, write);
      const ps_harness::Outcome r = Run(program);
      EXPECT_EQ(r.stack, row.stack) << program;
      EXPECT_EQ(r.error, "") << program;
    }
  }
  // The other operators that store a matrix must log the old elements as well. A read-only array
  // may be the source but not the destination.
  Check({
      {"/m [1 2 3 4 5 6] def save [2 0 0 2 0 0] m invertmatrix pop restore m", "[1 2 3 4 5 6]",
       ""},
      {"/m [1 2 3 4 5 6] def save [2 0 0 2 0 0] dup m concatmatrix pop restore m",
       "[1 2 3 4 5 6]", ""},
      {"/m [1 2 3 4 5 6] def save 2 2 m scale pop 0 0 m translate pop restore m",
       "[1 2 3 4 5 6]", ""},
      {"[1 2 3 4 5 6] readonly currentmatrix", "[1 2 3 4 5 6]", "invalidaccess"},
      // A product that overflows is written nowhere.
      {"[1e30 0 0 1e30 0 0] dup matrix concatmatrix",
       "[1.0e+30 0 0 1.0e+30 0 0] [1.0e+30 0 0 1.0e+30 0 0] [1.0 0.0 0.0 1.0 0.0 0.0]",
       "undefinedresult"},
      {"[2 0 0 2 2 2] readonly matrix invertmatrix", "[0.5 0.0 0.0 0.5 -1.0 -1.0]", ""},
      {"[1 0 0 1 0 0] [1 2 3 4 5 6] readonly invertmatrix",
       "[1 0 0 1 0 0] [1 2 3 4 5 6]", "invalidaccess"},
      {"[1 2 3 4 5 (x)] matrix invertmatrix", "[1 2 3 4 5 (x)] [1.0 0.0 0.0 1.0 0.0 0.0]",
       "typecheck"},
      {"[1 0 0 1 0 0] [1 2 3 4 5 6 7] invertmatrix", "[1 0 0 1 0 0] [1 2 3 4 5 6 7]",
       "rangecheck"},
      {"[1 0 0 1 1 1] [1 2 3 4 5 null] invertmatrix", "[1.0 0.0 0.0 1.0 -1.0 -1.0]", ""},
  });
}

TEST_F(MatrixTest, TransformOperandsAreMadeReal) {
  ASSERT_EQ(Run("3 4 [2 0 0 2 0 0]").error, "");
  PsObject *x, *y, *m;
  float out[6];
  // The operands were pushed as the integers 3 and 4. x and y point at them after conversion, so
  // callers can read real values directly.
  psmtxget_(ctx, &x, &y, &m, 1, out);
  EXPECT_EQ(x->type, kPsReal);
  EXPECT_EQ(y->type, kPsReal);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(out[0], 2.0f);
  ASSERT_EQ(Run("3 4").error, "");
  psmtxget_(ctx, &x, &y, &m, 1, out);
  // A null m tells the caller that no matrix operand was given and that out was filled from the
  // CTM, here the identity.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(out[0], 1.0f);  // the CTM
}

}  // namespace
