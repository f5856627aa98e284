// The interpreter's path: user-space access through a single-precision CTM.
#include <cmath>

#include "geom_test.h"
#include "geometry/gxe.h"
#include "geometry/path.h"


namespace {

class PathTest : public geom_test::Fixture {
 protected:
  rt_Code UndefinedResult() {
    // The code is obtained by registering the message text, so the comparisons rely on the same
    // text giving the same code each time.
    return ErrorMgr_Register(geom_test::kUndefinedResultMessage);
  }
};

TEST_F(PathTest, PointsGoThroughTheCtmAndBack) {
  GcoRef<Pth> p(PathNew());
  // The object is an instance of the path class itself and also of a kind of Pth, which is why the
  // plain Pth calls below accept it.
  EXPECT_TRUE(GCO_InstanceIsKindOf(gco::AsGeneric(p.get()), PthBind()));
  EXPECT_EQ(GCO_ClassOf(gco::AsGeneric(p.get())), PathBind());
  const float ctm[6] = {2, 0, 0, 2, 10, 20};
  const double pt[2] = {1, 1};
  // The stored point is in device space: 1 * 2 + 10 = 12 and 1 * 2 + 20 = 22. Reading it through
  // the same CTM inverts that, and the return value 0 marks a moveto.
  PATH_MoveToCTM(p.get(), ctm, pt);
  double dev[2];
  PthGetPoint(p.get(), 0, dev);
  EXPECT_EQ(dev[0], 12);
  EXPECT_EQ(dev[1], 22);
  double user[2];
  EXPECT_EQ(PATH_GetPointCTM(p.get(), ctm, 0, user), 0);
  EXPECT_EQ(user[0], 1);
  EXPECT_EQ(user[1], 1);

  const double p1[2] = {2, 0}, p2[2] = {3, 1}, p3[2] = {4, 0};
  // A curve adds three records, at indices 1 to 3, with its end point last. Index 4 is then the
  // first one out of range.
  PATH_CurveToCTM(p.get(), ctm, p1, p2, p3);
  EXPECT_EQ(PATH_GetPointCTM(p.get(), ctm, 3, user), 2);
  EXPECT_EQ(user[0], 4);
  EXPECT_EQ(ErrorOf([&] { PATH_GetPointCTM(p.get(), ctm, 4, user); }),
            GXE_Code(kGxe_RangeCheck));

  GcoRef<Pth> empty(PathNew());
  EXPECT_EQ(ErrorOf([&] { PATH_LineToCTM(empty.get(), ctm, pt); }),
            GXE_Code(kGxe_NoCurrentPoint));
}

TEST_F(PathTest, UserPointsPassThroughSinglePrecision) {
  GcoRef<Pth> p(PathNew());
  const float ident[6] = {1, 0, 0, 1, 0, 0};
  const double pt[2] = {0.1, 1.0 / 3};
  PATH_MoveToCTM(p.get(), ident, pt);
  double dev[2];
  PthGetPoint(p.get(), 0, dev);
  // Even the identity CTM changes the value, since 0.1 is narrowed to float on its way into the
  // path.
  EXPECT_EQ(dev[0], static_cast<double>(0.1f));
  EXPECT_EQ(dev[1], static_cast<double>(static_cast<float>(1.0 / 3)));

  // Products are rounded to single precision one by one, then summed in
  // single precision.
  const float m[6] = {1.1f, 0.3f, -0.7f, 2.9f, 0.5f, -0.25f};
  const double q[2] = {3.3, -7.7};
  PATH_LineToCTM(p.get(), m, q);
  PthGetPoint(p.get(), 1, dev);
  // The order of terms matters because float sums are rounded after each addition: x starts from
  // m[0], y from m[3], and the translation comes last in both. The comparison is exact, so another
  // order could fail it.
  float x = static_cast<float>(static_cast<double>(m[0]) * q[0]);
  x = x + static_cast<float>(static_cast<double>(m[2]) * q[1]);
  x = x + m[4];
  float y = static_cast<float>(static_cast<double>(m[3]) * q[1]);
  y = y + static_cast<float>(static_cast<double>(m[1]) * q[0]);
  y = y + m[5];
  EXPECT_EQ(dev[0], static_cast<double>(x));
  EXPECT_EQ(dev[1], static_cast<double>(y));
}

TEST_F(PathTest, BoundingBoxesInUserSpace) {
  GcoRef<Pth> p(PathNew());
  PthMoveTo(p.get(), 0, 0);
  PthLineTo(p.get(), 10, 10);
  const float c = static_cast<float>(std::cos(3.141592654 / 4));
  const float rot[6] = {c, c, -c, c, 0, 0};  // 45 degrees
  double box[4];
  // The corner (10, 0) turns back by 45 degrees to (7.07, -7.07), (10, 10) to (14.14, 0) and (0,
  // 10) to (7.07, 7.07). The path alone would reach only from y = 0 to y = 0.
  PATH_GetBBoxCTM(p.get(), rot, box);
  // The device box's corners (0,0), (10,0), (10,10), (0,10) seen in user
  // space: a square turned by 45 degrees, wider than the path's own extent.
  EXPECT_NEAR(box[0], 0, 1e-5);
  EXPECT_NEAR(box[1], -7.0710678, 1e-4);
  EXPECT_NEAR(box[2], 14.142136, 1e-4);
  EXPECT_NEAR(box[3], 7.0710678, 1e-4);

  GcoRef<Pth> q(PathNew());
  const float scale[6] = {2, 0, 0, 2, 10, 20};
  const double user[4] = {0, 0, 5, 5};
  PATH_SetBBoxCTM(q.get(), scale, user);
  double dev[4];
  PthGetBBox(q.get(), dev);
  EXPECT_EQ(dev[0], 10);
  EXPECT_EQ(dev[1], 20);
  EXPECT_EQ(dev[2], 20);
  EXPECT_EQ(dev[3], 30);
  // The first point maps to (20, 30), a corner of the box, and is accepted, so the limits are
  // inclusive. The second maps to x = 5.5 * 2 + 10 = 21, past 20, and leaves no record behind.
  const double in[2] = {5, 5}, out[2] = {5.5, 0};
  PATH_MoveToCTM(q.get(), scale, in);
  EXPECT_EQ(ErrorOf([&] { PATH_LineToCTM(q.get(), scale, out); }), GXE_Code(kGxe_RangeCheck));
  EXPECT_EQ(PthCount(q.get()), 1);
}

TEST_F(PathTest, SingularCtmRaisesUndefinedResult) {
  GcoRef<Pth> p(PathNew());
  PthMoveTo(p.get(), 1, 1);
  const float singular[][6] = {
      {2, 0, 0, 0, 0, 0},
      {1, 2, 2, 4, 0, 0},
      {0, 0, 0, 0, 0, 0},
  };
  for (const auto& m : singular) {
    double out[2];
    // Going back to user space needs the inverse CTM, so reading a point fails here although the
    // path itself is fine.
    EXPECT_EQ(ErrorOf([&] { PATH_GetPointCTM(p.get(), m, 0, out); }), UndefinedResult());
    EXPECT_EQ(PATH_GetPointCTM(p.get(), m, 0, nullptr), 0);  // no point asked: no inversion
    double box[4];
    EXPECT_EQ(ErrorOf([&] { PATH_GetBBoxCTM(p.get(), m, box); }), UndefinedResult());
  }
}

}  // namespace
