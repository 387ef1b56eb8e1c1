// The 27 tables the program ships, as the generator makes them from their descriptions: each must
// be a usable table and do what its name promises.
#include "effects/ColorLookupFilter.h"
#include "platform/system/System.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <functional>

namespace {

using Rgb = std::array<float, 3>;

// Brightness as the Rec. 709 weighted sum of the channels, so green counts most; any grey v gives
// back v.
float luma(const Rgb &c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
// Spread between the largest and smallest channel: 0 for any grey, and 0.6 for the test red {0.8,
// 0.25, 0.2}.
float chroma(const Rgb &c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// A read-only view of a parsed cube; n() and at() dereference it, so valid() must be checked first
// on anything from load().
class Table {
 public:
  explicit Table(ColorLookupFilter::CubePtr cube) : cube_(std::move(cube)) {}
  bool valid() const { return cube_ != nullptr; }
  int n() const { return cube_->dimension; }
  Rgb at(int r, int g, int b) const {
    // Four floats per entry, with red varying fastest, then green, then blue; for n = 33 and (r,
    // g, b) = (1, 0, 2) the entry starts at float 4 * ((2 * 33 + 0) * 33 + 1) = 8716. Only the
    // first three floats are read.
    const float *p = cube_->data.data() + 4 * ((size_t(b) * n() + g) * n() + r);
    return {p[0], p[1], p[2]};
  }
  // The colour the table gives for an sRGB colour on its grid, given in 0..1.
  Rgb operator()(float r, float g, float b) const {
    // Rounds to the nearest grid point and does not interpolate: with n = 33, 0.8 maps to
    // int(26.1) = 26, the point for 0.8125. Inputs must stay within 0..1 or the index leaves the
    // grid.
    auto i = [this](float v) { return int(v * float(n() - 1) + 0.5f); };
    return at(i(r), i(g), i(b));
  }
  Rgb grey(float v) const { return (*this)(v, v, v); }

 private:
  ColorLookupFilter::CubePtr cube_;
};

// Gives an invalid Table if the file cannot be opened or does not parse, so callers can report a
// failure instead of dereferencing null.
Table load(const QString &name) {
  QFile file(platform::resourcePath("luts/" + name + ".cube"));
  if (!file.open(QIODevice::ReadOnly)) return Table(nullptr);
  return Table(ColorLookupFilter::parseCube(file.readAll()).cube);
}

TEST(LookTables, EveryTableIsAUsableFineTableThatChangesThePicture) {
  // Skips entry 0 of cubeNames() and checks each later name.
  for (qsizetype i = 1; i < ColorLookupFilter::cubeNames().size(); ++i) {
    const QString name = ColorLookupFilter::cubeNames().at(i);
    QFile file(platform::resourcePath("luts/" + name + ".cube"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name) << " is generated at build time";
    const ColorLookupFilter::ParseResult parsed = ColorLookupFilter::parseCube(file.readAll());
    ASSERT_TRUE(parsed.cube) << qPrintable(name);
    const Table t(parsed.cube);
    EXPECT_GE(t.n(), 33) << qPrintable(name);
    // change holds the largest distance from the identity table; previous starts at -1 so the
    // first grey step always passes.
    float change = 0, previous = -1;
    for (int b = 0; b < t.n(); ++b)
      for (int g = 0; g < t.n(); ++g)
        for (int r = 0; r < t.n(); ++r) {
          const Rgb c = t.at(r, g, b);
          for (int k = 0; k < 3; ++k) ASSERT_TRUE(c[k] >= 0 && c[k] <= 1) << qPrintable(name);
          // An identity table holds r / (n - 1) at grid index r, so this measures how far each
          // channel moved.
          change = std::max({change, std::abs(c[0] - r / float(t.n() - 1)), std::abs(c[1] - g / float(t.n() - 1)),
                             std::abs(c[2] - b / float(t.n() - 1))});
        }
    // A table that stays within 0.03 of the identity everywhere counts as doing nothing.
    EXPECT_GT(change, 0.03f) << qPrintable(name) << " looks like no look at all";
    // Tones keep their order from black to white, and the range stays wide.
    for (int k = 0; k < t.n(); ++k) {
      const float y = luma(t.at(k, k, k));
      // The 1e-4 slack lets rounding in the generated values pass while a real reversal of tones
      // still fails.
      EXPECT_GE(y, previous - 1e-4f) << qPrintable(name) << " turns tones around at " << k;
      previous = y;
    }
    // White must stay more than 0.45 brighter than black, which keeps faded looks from collapsing
    // the range.
    EXPECT_GT(luma(t.grey(1)) - luma(t.grey(0)), 0.45f) << qPrintable(name);
  }
}

// Pairs a table's file name with the promise printed on failure and the check that decides it.
struct Promise {
  const char *name;
  const char *what;
  std::function<bool(const Table &)> holds;
};

TEST(LookTables, EachLookDoesWhatItsNameSays) {
  // The muted colour has a chroma of 0.15, so moreColour needs more than 0.195 after the table.
  const Rgb red{0.8f, 0.25f, 0.2f}, muted{0.55f, 0.45f, 0.4f};
  auto colourKept = [red](const Table &t) { return chroma(t(red[0], red[1], red[2])) > 0.2f; };
  auto warm = [](const Table &t) { const Rgb c = t.grey(0.5f); return c[0] > c[2] + 0.03f; };
  auto cool = [](const Table &t) { const Rgb c = t.grey(0.5f); return c[2] > c[0] + 0.03f; };
  // Black must come out with a luma above 0.03, i.e. visibly grey.
  auto liftedBlack = [](const Table &t) { return luma(t.grey(0)) > 0.03f; };
  auto neutral = [](const Table &t) {
    // Samples every second grid point on each axis: with n = 33 that is 17 per axis, 4913 points,
    // each of which must stay within 0.03 of grey.
    for (int b = 0; b < t.n(); b += 2)
      for (int g = 0; g < t.n(); g += 2)
        for (int r = 0; r < t.n(); r += 2)
          if (chroma(t.at(r, g, b)) > 0.03f) return false;
    return true;
  };
  auto moreColour = [muted](const Table &t) {
    return chroma(t(muted[0], muted[1], muted[2])) > chroma(muted) * 1.3f;
  };
  const Promise promises[] = {
      {"fuji", "keeps colour", colourKept},
      {"kodak", "is warm", warm},
      {"cinematic", "has teal shadows and warm highlights",
       [](const Table &t) { const Rgb s = t.grey(0.25f), h = t.grey(0.8f); return s[2] > s[0] && h[0] > h[2]; }},
      {"cross_process", "lifts the blue of the blacks",
       [](const Table &t) { const Rgb k = t.grey(0); return k[2] > k[0] + 0.05f; }},
      {"powerful_toning", "tones shadows blue and highlights yellow",
       [](const Table &t) { const Rgb s = t.grey(0.25f), h = t.grey(0.8f); return s[2] > s[0] + 0.04f && h[0] > h[2] + 0.04f; }},
      {"boost_shadows", "brightens the shadows and keeps white",
       [](const Table &t) { return luma(t.grey(0.2f)) > 0.2f + 0.05f && luma(t.grey(1)) > 0.97f; }},
      {"contrast", "darkens darks and brightens lights",
       [](const Table &t) { return luma(t.grey(0.25f)) < 0.22f && luma(t.grey(0.75f)) > 0.78f; }},
      {"turquoise_tint", "is blue-green",
       [](const Table &t) { const Rgb c = t.grey(0.4f); return c[1] > c[0] + 0.02f && c[2] > c[0] + 0.02f; }},
      {"vintage", "is faded and yellowed",
       [liftedBlack](const Table &t) { const Rgb w = t.grey(1); return liftedBlack(t) && w[0] > w[2] + 0.1f; }},
      {"bright_light", "is brighter", [](const Table &t) { return luma(t.grey(0.5f)) > 0.58f; }},
      {"blue_tint", "is cool", cool},
      {"city_film", "is muted and cool",
       [red](const Table &t) { const Rgb c = t(red[0], red[1], red[2]); return chroma(c) < chroma(red) * 0.85f && t.grey(0.3f)[2] > t.grey(0.3f)[0]; }},
      {"candle_light", "is very warm", [](const Table &t) { const Rgb c = t.grey(0.5f); return c[0] > c[2] + 0.15f; }},
      {"sun_shine", "is warm and bright", [warm](const Table &t) { return warm(t) && luma(t.grey(0.5f)) > 0.53f; }},
      {"warm_light", "is warm", warm},
      {"dusty_light", "is faded, muted and warm",
       [liftedBlack, red, warm](const Table &t) { return liftedBlack(t) && warm(t) && chroma(t(red[0], red[1], red[2])) < chroma(red) * 0.85f; }},
      {"purple_shadow", "has violet shadows",
       [](const Table &t) { const Rgb s = t.grey(0.2f); return s[2] > s[1] + 0.04f && s[0] > s[1] + 0.02f; }},
      {"saturation", "gives more colour", moreColour},
      {"colorful", "gives more colour", moreColour},
      {"color_matte", "is matte and toned",
       [liftedBlack](const Table &t) { const Rgb s = t.grey(0.2f); return liftedBlack(t) && s[2] > s[0]; }},
      {"green_haze", "is green and hazy",
       [liftedBlack](const Table &t) { const Rgb c = t.grey(0.4f); return liftedBlack(t) && c[1] > c[0] + 0.02f && c[1] > c[2]; }},
      {"matte", "lifts blacks and stays neutral",
       [liftedBlack](const Table &t) { return liftedBlack(t) && chroma(t.grey(0.5f)) < 0.01f; }},
      {"night_from_day", "is dark and blue",
       [](const Table &t) { const Rgb c = t.grey(0.6f); return luma(c) < 0.36f && c[2] > c[0] + 0.03f && luma(t.grey(1)) < 0.9f; }},
      {"b&w_1", "is black and white", neutral},
      {"b&w_2", "is black and white with a red filter",
       [neutral](const Table &t) { return neutral(t) && luma(t(0.8f, 0.2f, 0.2f)) > luma(t(0.2f, 0.3f, 0.8f)); }},
      {"b&w_3", "is black and white and soft", [neutral, liftedBlack](const Table &t) { return neutral(t) && liftedBlack(t); }},
      {"b&w_4", "is black and white", neutral},
  };
  // Keeps the list in step with the 27 shipped tables, so a table cannot be left without a
  // promise.
  ASSERT_EQ(std::size(promises), size_t(27));
  for (const Promise &p : promises) {
    const Table t = load(p.name);
    // A missing or unparsable table is recorded and the loop goes on, so the remaining promises
    // are still checked.
    if (!t.valid()) {
      ADD_FAILURE() << p.name << " has no table";
      continue;
    }
    EXPECT_TRUE(p.holds(t)) << p.name << " " << p.what;
  }
}

}  // namespace
