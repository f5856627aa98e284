// The ShaderSpec over PostScript shading dictionaries: what construction refuses,
// the functions and DataSources it reads, and whole shadings from
// dictionaries painted through the recording device.
#include <memory>
#include <string>

#include "interp/ostack.h"
#include "paint/dvrec.h"
#include "ps_harness.h"
#include "shading/psshade.h"
#include "pattern_trace.h"
#include "shading_test.h"
#include "temp_dir.h"

using namespace shading_test;

namespace {

class PsShadeTest : public Fixture {
 protected:
  void BindMore() override {
    Fixture::BindMore();
    Psfe_Code(0);
    ps_harness::Interp warm;  // binds what the interpreter binds once
    warm.Run("1 2 add [ 1 ] << /a 1 >> { } forall /DeviceRGB setcolorspace");
    PsObject d = Dict(warm, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
                            " /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >> >>");
    GCO_Discard(PsShaderSpecNew(&d, warm.c));
  }
  void SetUp() override {
    Fixture::SetUp();
    interp_ = std::make_unique<ps_harness::Interp>();
  }
  void TearDown() override {
    GCO_DisPtr(&shader_);
    GCO_DisPtr(&dev_);
    GCO_DisPtr(&ps_);
    interp_.reset();
    Fixture::TearDown();
  }
  static PsObject Dict(ps_harness::Interp& in, const std::string& text) {
    in.Run(text);
    PsObject o;
    ps_null(&o);
    if (OSTACK_Size(&in.c->OperandStack) > 0) pspopobj(in.c, &o);
    return o;
  }
  // The error of building a ShaderSpec from the dictionary text (null when none).
  rt_Code Build(const std::string& text) {
    GCO_DisPtr(&ps_);
    PsObject d = Dict(*interp_, text);
    return ErrorOf([&] { ps_ = PsShaderSpecNew(&d, interp_->c); });
  }
  void Paint(const double* rect) {
    dev_ = NewDev(&rec_);
    rec_.ncolour = ps_->super.NComponents;
    shader_ = Shader_New(&ps_->super);
    ShaderAttachDevice(shader_, &dev_->super);
    ASSERT_EQ(Shade(rect), nullptr);
  }
  std::unique_ptr<ps_harness::Interp> interp_;
  PsShaderSpec* ps_ = nullptr;
};

constexpr char kRedBlue[] = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
constexpr char kGray[] = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] >>";

std::string Axial(const std::string& extra) {
  return "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 288 0] " + extra + " >>";
}

TEST_F(PsShadeTest, ConstructionRefusesMalformedDictionaries) {
  const rt_Code unreg = Pse_Code(kPse_unregistered), type = Pse_Code(kPse_typecheck),
                range = Pse_Code(kPse_rangecheck);
  struct Case {
    std::string dict;
    rt_Code want;
  } cases[] = {
      {"1", unreg},
      {"<< /ColorSpace /DeviceRGB >>", unreg},
      {"<< /ShadingType 9 /ColorSpace /DeviceRGB >>", unreg},
      {"<< /ShadingType 2.0 /ColorSpace /DeviceRGB >>", unreg},
      {"<< /ShadingType 2 >>", unreg},
      {"<< /ShadingType 2 /ColorSpace /Pattern >>", type},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /BBox [0 0 1 1 1] >>", unreg},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB /BBox [0 0 (a) 1] >>", type},
      {"<< /ShadingType 2 /ColorSpace /DeviceRGB >>", nullptr},  // no Function is accepted
      {"<< /ShadingType 3 /ColorSpace /DeviceRGB >>", unreg},
      {"<< /ShadingType 1 /ColorSpace /DeviceRGB >>", unreg},
      {Axial("/Function 5"), type},
      {Axial(std::string("/Function [") + kGray + kGray + "]"), unreg},  // fewer than 3
      {Axial(std::string("/Function [") + kGray + kGray + " 7 ]"), type},
      // Functions must fit what the renderer hands them and the buffers.
      {std::string("<< /ShadingType 1 /ColorSpace /DeviceGray /Function ") + kGray + " >>", range},
      {Axial("/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0 0] /C1 [1 1 1 1 1] >>"), range},
      {Axial(std::string("/Function [") + kRedBlue + kGray + kGray + "]"), range},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray >>", unreg},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource () /BitsPerCoordinate 8"
       " /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1] >>",
       unreg},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource << >> >>", type},
      {"<< /ShadingType 4 /ColorSpace /DeviceGray /DataSource [1 (x)] >>", type},
  };
  for (const Case& c : cases) {
    const rt_Code got = Build(c.dict);
    EXPECT_EQ(got, c.want) << c.dict << " gave " << (got ? rt_CodeName(got) : "nothing");
  }
}

TEST_F(PsShadeTest, FunctionsAlphaAndBBox) {
  ASSERT_EQ(Build(Axial(std::string("/Function [") + kGray + kGray + kGray + kGray + "]")), nullptr);
  EXPECT_EQ(ShaderSpecGetNFunctions(&ps_->super), 3);  // the first three
  double in = 0.25, out[kShaderMaxValues] = {};
  ShaderSpecEvalFunctions(&ps_->super, &in, out);
  EXPECT_NEAR(out[2], 0.25, 1e-6);
  EXPECT_EQ(ShaderSpecHasAlpha(&ps_->super), 0);

  ASSERT_EQ(Build(Axial("/BBox [0 0 0 0] /Function << /FunctionType 2 /Domain [0 1]"
                        " /C0 [0 0 0 1] /C1 [1 1 1 0] >>")),
            nullptr);
  EXPECT_EQ(ShaderSpecHasAlpha(&ps_->super), 1);
  EXPECT_EQ(ShaderSpecGetBBox(&ps_->super), nullptr);
  double m[6];
  ShaderSpecGetMatrix(&ps_->super, m);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[4], 0);
}

TEST_F(PsShadeTest, AnAxialDictionaryPaintsTheGradient) {
  ASSERT_EQ(Build(Axial(std::string("/Extend [true false] /Function ") + kRedBlue)), nullptr);
  const double rect[4] = {-50, 0, 288, 100};
  Paint(rect);
  ASSERT_FALSE(rec_.fills.empty());
  EXPECT_LE(rec_.fills.size(), 200u);
  for (double x = -45; x < 288; x += 13) {
    const int i = FillAt(rec_, x, 50);
    ASSERT_GE(i, 0) << x;
    const double t = std::fmax(0.0, x / 288);
    EXPECT_NEAR(rec_.fills[size_t(i)].colour[0], 1 - t, 1.0 / 48 + 0.01) << x;
  }
}

TEST_F(PsShadeTest, ArrayAndStringDataSources) {
  // An array of integers is read as reals: flag x y t per vertex.
  ASSERT_EQ(Build(std::string("<< /ShadingType 4 /ColorSpace /DeviceGray /Function ") + kGray +
                  " /DataSource [0 0 0 0.5  0 300 0 0.5  0 0 300 0.5  1 300] >>"),
            nullptr);
  ShaderData* d = ShaderSpecGetData(&ps_->super);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ShaderDataGetCount(d), 14);
  EXPECT_EQ(ErrorOf([&] { ShaderDataGetValue(d, 14); }), Pse_Code(kPse_rangecheck));
  Paint(nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);  // the second triangle's vertex is cut short
  EXPECT_NEAR(rec_.fills[0].colour[0], 0.5, 1e-6);

  GCO_DisPtr(&shader_);
  GCO_DisPtr(&dev_);
  rec_ = Record();
  // The same triangle as 8-bit string data (flag, x, y, gray).
  ASSERT_EQ(Build("<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                  " /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 255 0 255 0 1]"
                  " /DataSource <00000080 00ff0080 0000ff80 01> >>"),
            nullptr);
  EXPECT_EQ(ShaderDataGetCount(ShaderSpecGetData(&ps_->super)), 12);
  Paint(nullptr);
  ASSERT_EQ(rec_.fills.size(), 1u);
  EXPECT_EQ(rec_.fills[0].pts, (std::vector<double>{0, 0, 255, 0, 0, 255}));
  EXPECT_NEAR(rec_.fills[0].colour[0], 128.0 / 255, 1e-9);
}

}  // namespace

// ----- the device over the painting operators ------------------------------------------------

namespace {

struct Calls {
  std::vector<int32_t> ops;
  int polygons = 0, emulated = 0;
  GStateRecord* during = nullptr;  // the graphics state while a polygon is sent
};
Calls* gCalls = nullptr;
int32_t Record(int32_t op, void* record, InterpContext* c) {
  if (!gCalls) return 0;
  gCalls->ops.push_back(op);
  if (op == DV_POLYGON) {
    ++gCalls->polygons;
    gCalls->during = c->GState;
    gCalls->emulated += static_cast<DevPolygonRecord*>(record)->shading_emulation != 0;
  }
  return 0;
}

class ShaderDevTest : public PsShadeTest {
 protected:
  void TearDown() override {
    gCalls = nullptr;
    PsShadeTest::TearDown();
  }
  // Paints the shading of the dictionary through a ShaderDev.
  rt_Code PaintThroughOperators(const std::string& dict, const double* rect) {
    EXPECT_EQ(Build(dict), nullptr);
    InterpContext* c = interp_->c;
    Attach();
    ShaderDev* d = ShaderDevNew(&ps_->super, c);
    dev_ = reinterpret_cast<TestDev*>(d);  // released by the fixture
    shader_ = Shader_New(&ps_->super);
    ShaderAttachDevice(shader_, &d->super);
    levels_ = OSTACK_Size(&c->OperandStack);
    return ErrorOf([&] { ShaderShade(shader_, rect); });
  }
  // The recording device procedure, on a device that fills even-odd and
  // non-zero polygons in RGB at 72 dpi.
  void Attach() {
    InterpContext* c = interp_->c;
    c->host.DeviceProc = Record;
    c->DevCaps.fill_rules = 3;
    c->DevCaps.native_color = 3;
    c->DevCaps.x_dpi = c->DevCaps.y_dpi = 72;
    gCalls = &calls_;
  }
  Calls calls_;
  int32_t levels_ = 0;
};

TEST_F(ShaderDevTest, AnAxialShadingBecomesFillsOfThePaintingLayer) {
  const double rect[4] = {0, 0, 288, 100};
  const rt_Code err = PaintThroughOperators(Axial(std::string("/Function ") + kRedBlue), rect);
  EXPECT_EQ(err, nullptr) << (err ? rt_CodeName(err) : "");
  InterpContext* c = interp_->c;
  EXPECT_EQ(c->paint.ShadingEmulation, 0u);
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), levels_);
  // Every piece reached the device as a polygon marked as shading emulation.
  ShaderEx* dev = reinterpret_cast<ShaderEx*>(dev_);
  EXPECT_GT(dev->Fills, 40);
  EXPECT_EQ(calls_.polygons, dev->Fills);
  EXPECT_EQ(calls_.emulated, calls_.polygons);
  EXPECT_NE(calls_.during, c->GState);  // painted one gsave level up
}

TEST_F(ShaderDevTest, RadialAndPatchPiecesAreFilledToo) {
  const double rect[4] = {-100, -100, 100, 100};
  EXPECT_EQ(PaintThroughOperators(std::string("<< /ShadingType 3 /ColorSpace /DeviceGray"
                                              " /Coords [0 0 0 0 0 100] /Extend [false true]"
                                              " /Function ") + kGray + " >>", rect),
            nullptr);
  ShaderEx* dev = reinterpret_cast<ShaderEx*>(dev_);
  EXPECT_EQ(calls_.polygons, dev->Fills);
  EXPECT_EQ(interp_->c->paint.ShadingEmulation, 0u);
  EXPECT_EQ(OSTACK_Size(&interp_->c->OperandStack), levels_);
}

TEST_F(ShaderDevTest, AnErrorInsideTheShadingRestoresTheGraphicsState) {
  const double rect[4] = {0, 0, 288, 100};
  InterpContext* c = interp_->c;
  GStateRecord* before = c->GState;
  // A strip count past the cap fails after the device opened its gsave level.
  ini_SetInt("ShaderPPI2", 1 << 20);
  EXPECT_EQ(PaintThroughOperators(Axial(std::string("/Function ") + kRedBlue), rect),
            Pse_Code(kPse_limitcheck));
  EXPECT_EQ(c->GState, before);  // grestore ran
  EXPECT_EQ(c->paint.ShadingEmulation, 0u);
  EXPECT_EQ(calls_.polygons, 0);
}

}  // namespace

// ----- PsShade ---------------------------------------------------------------------------------

namespace {

class PsShadeDrawTest : public ShaderDevTest {
 protected:
  // Builds a PsShade of the dictionary and draws it.
  rt_Code Draw(const std::string& setup, const std::string& dict) {
    InterpContext* c = interp_->c;
    Attach();
    interp_->Run(setup);
    PsObject d = Dict(*interp_, dict);
    return ErrorOf([&] {
      GcoRef<PsShade> s(PsShadeNew(&d, c));
      PsShadeDraw(s.get());
    });
  }
};

TEST_F(PsShadeDrawTest, ShfillPaintsTheClip) {
  const rt_Code err = Draw("newpath 0 0 moveto 200 0 lineto 200 100 lineto 0 100 lineto closepath clip",
                           Axial(std::string("/Function ") + kRedBlue));
  EXPECT_EQ(err, nullptr) << (err ? rt_CodeName(err) : "");
  EXPECT_GT(calls_.polygons, 20);
  EXPECT_EQ(calls_.emulated, calls_.polygons);
  EXPECT_EQ(OSTACK_Size(&interp_->c->OperandStack), 0);
}

TEST_F(PsShadeDrawTest, WithoutAClipPathThePageBoundsTheShading) {
  InterpContext* c = interp_->c;
  c->LastBBox[0] = c->LastBBox[1] = c->LastBBox[2] = c->LastBBox[3] = 0;
  const rt_Code err = Draw("initclip", Axial(std::string("/Function ") + kRedBlue));
  EXPECT_EQ(err, nullptr) << (err ? rt_CodeName(err) : "");
  EXPECT_GT(calls_.polygons, 20);
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 0);
}

TEST_F(PsShadeDrawTest, ADegenerateMatrixPaintsNothing) {
  EXPECT_EQ(Draw("0 1 scale", Axial(std::string("/Function ") + kRedBlue)), nullptr);
  EXPECT_EQ(calls_.ops.size(), 0u);
}

TEST_F(PsShadeDrawTest, ConstructionErrorsTravel) {
  EXPECT_EQ(Draw("", "<< /ShadingType 3 /ColorSpace /DeviceGray >>"), Pse_Code(kPse_unregistered));
}

}  // namespace

namespace {

class ShfillTest : public PsShadeDrawTest {};

TEST_F(ShfillTest, TheOperatorPaintsAndPopsItsDictionary) {
  InterpContext* c = interp_->c;
  Attach();
  // The operator is run directly: the painting family still registers its
  // placeholder under the same number.
  auto shfill = [&](const std::string& operand) {
    interp_->Run(operand);
    return ErrorOf([&] { op_shfill(c, nullptr); });
  };
  interp_->Run("0 0 moveto 100 0 lineto 100 100 lineto closepath clip newpath");
  EXPECT_EQ(shfill(Axial(std::string("/Function ") + kRedBlue)), nullptr);
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 0);
  EXPECT_GT(calls_.polygons, 5);
  EXPECT_EQ(shfill("1"), Pse_Code(kPse_typecheck));
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 1);  // left for the error handler
  EXPECT_EQ(shfill("<< /ShadingType 3 >>"), Pse_Code(kPse_unregistered));
  EXPECT_EQ(OSTACK_Size(&c->OperandStack), 1);
  EXPECT_EQ(shfill(""), Pse_Code(kPse_stackunderflow));
  const int before = calls_.polygons;
  c->GState->null_device = 1;
  EXPECT_EQ(shfill(Axial(std::string("/Function ") + kRedBlue)), nullptr);
  EXPECT_EQ(calls_.polygons, before);  // nothing under nulldevice
  c->GState->null_device = 0;
}

}  // namespace

// ----- against the peer's rasterisation ------------------------------------------------------------

namespace {

class PeerRasterTest : public PsShadeTest {
 protected:
  static constexpr int kSize = 100;
  // The peer's pixels (RGB, top row first) of the dictionary painted with
  // shfill on a 100 x 100 point page at 72 dpi; empty without the peer.
  std::vector<uint8_t> Peer(const std::string& dict) {
    return pattern_trace::PeerPixels(dict + " shfill", kSize, kSize);
  }
  // Our fills rasterised at pixel centres: the mean and the largest channel
  // difference against the peer, and the share of pixels more than 8 apart.
  void Compare(const std::string& dict, double maxMean, double maxFar) {
    const std::vector<uint8_t> peer = Peer(dict);
    if (peer.empty()) GTEST_SKIP() << "no peer";
    ASSERT_EQ(Build(dict), nullptr);
    const double rect[4] = {0, 0, kSize, kSize};
    Paint(rect);
    double sum = 0;
    int far = 0;
    for (int row = 0; row < kSize; ++row)
      for (int col = 0; col < kSize; ++col) {
        const int i = FillAt(rec_, col + 0.5, kSize - row - 0.5);
        double rgb[3] = {1, 1, 1};  // unpainted is white
        if (i >= 0)
          for (int k = 0; k < 3; ++k) rgb[k] = rec_.fills[size_t(i)].colour[size_t(k)];
        int worst = 0;
        for (int k = 0; k < 3; ++k) {
          const int ours = static_cast<int>(std::lround(rgb[k] * 255));
          const int d = std::abs(ours - peer[size_t((row * kSize + col) * 3 + k)]);
          sum += d;
          worst = std::max(worst, d);
        }
        far += worst > 8;
      }
    const double mean = sum / (kSize * kSize * 3);
    RecordProperty("mean", std::to_string(mean));
    RecordProperty("far", std::to_string(far));
    EXPECT_LE(mean, maxMean) << dict;
    EXPECT_LE(far, maxFar * kSize * kSize) << dict;
  }
};

TEST_F(PeerRasterTest, AxialWithBothEndsExtended) {
  Compare(std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 10 80 60]"
                      " /Extend [true true] /Function ") + kRedBlue + " >>",
          2.0, 0.03);
}

TEST_F(PeerRasterTest, CoonsPatch) {
  // One patch with flag 0 over 10..90 square, corners red, green, blue, yellow.
  const int data[] = {0,  10, 10, 37, 10, 63, 10, 90, 10, 90, 37, 90, 63, 90, 90, 63, 90, 37,
                      90, 10, 90, 10, 63, 10, 37, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  std::string hex;
  char buf[4];
  for (int v : data) std::snprintf(buf, sizeof buf, "%02x", v), hex += buf;
  Compare("<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8"
          " /BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1] /DataSource <" + hex + "> >>",
          // The peer paints every pixel a fill touches, we those whose centre it
          // covers: the patch's outline (about 3% of the page) differs.
          5.0, 0.04);
}

TEST_F(PeerRasterTest, RadialWithBothEndsExtended) {
  Compare(std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [40 40 5 60 55 40]"
                      " /Extend [true true] /Function ") + kRedBlue + " >>",
          2.5, 0.03);
}

}  // namespace
