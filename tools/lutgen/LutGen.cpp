// lutgen: writes a colour look-up table (".cube") from a readable description of a look.
//
//   lutgen DESCRIPTION.look OUTPUT.cube
//
// A description is a list of steps, one per line, applied in order to every colour of the table;
// "#" starts a comment. Colours enter as sRGB-encoded values 0..1 (the values the look-up sees)
// and every step clamps its result to 0..1. The steps:
//
//   size N                                  table dimension (default 33)
//   exposure EV                             brightness in stops, in linear light
//   white_balance temperature T tint G      warmer (T > 0) or cooler; magenta (G > 0) or green,
//                                           in linear light, luminance kept
//   contrast A [pivot P]                    S-curve on each channel around P (default 0.5)
//   curve CHANNEL x,y x,y ...               smooth monotone curve through the points; CHANNEL is
//                                           rgb, r, g, b or luma (luma keeps the hue)
//   saturation S                            1 keeps, 0 is grey, above 1 is more colourful
//   vibrance V                              saturation that spares already colourful tones
//   split_tone shadows H S highlights H S   hue H (degrees) of the shadows and of the highlights,
//                                           strength S; luminance kept
//   tint H S                                the same colour over every tone
//   selective H WIDTH shift D saturation S  turns hues within WIDTH degrees of H by D degrees and
//                                           scales their saturation by S
//   channel_mix rr rg rb gr gg gb br bg bb  3x3 channel mixer in linear light
//   monochrome R G B                        black and white seen through a filter: the weights
//                                           of red, green and blue, in linear light
//   output_levels BLACK WHITE               the output range: lifts blacks, lowers whites
//   fade A                                  a matte finish: output_levels A (1 - A / 3)
//
// The table is written with red changing fastest, one colour per line, after a first line
// "LUT_3D_SIZE N".
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<double, 3>;

constexpr double kLumaR = 0.2126, kLumaG = 0.7152, kLumaB = 0.0722;

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
Rgb clamp01(Rgb c) { return {clamp01(c[0]), clamp01(c[1]), clamp01(c[2])}; }
double luma(const Rgb &c) { return kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2]; }

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
Rgb toLinear(const Rgb &c) { return {toLinear(c[0]), toLinear(c[1]), toLinear(c[2])}; }
Rgb toSrgb(const Rgb &c) { return {toSrgb(c[0]), toSrgb(c[1]), toSrgb(c[2])}; }

// A fully saturated colour of the given hue (degrees) with its luminance removed: adding it to a
// colour shifts the hue without changing the brightness.
Rgb chroma(double hueDegrees) {
  const double h = std::fmod(std::fmod(hueDegrees, 360.0) + 360.0, 360.0) / 60.0;
  const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
  Rgb c{};
  switch (int(h)) {
    case 0: c = {1, x, 0}; break;
    case 1: c = {x, 1, 0}; break;
    case 2: c = {0, 1, x}; break;
    case 3: c = {0, x, 1}; break;
    case 4: c = {x, 0, 1}; break;
    default: c = {1, 0, x}; break;
  }
  const double y = luma(c);
  return {c[0] - y, c[1] - y, c[2] - y};
}

void rgbToHsv(const Rgb &c, double &h, double &s, double &v) {
  const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  v = mx;
  const double d = mx - mn;
  s = mx > 0 ? d / mx : 0;
  if (d <= 0) {
    h = 0;
    return;
  }
  if (mx == c[0]) h = 60.0 * std::fmod((c[1] - c[2]) / d + 6.0, 6.0);
  else if (mx == c[1]) h = 60.0 * ((c[2] - c[0]) / d + 2.0);
  else h = 60.0 * ((c[0] - c[1]) / d + 4.0);
}

Rgb hsvToRgb(double h, double s, double v) {
  h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 60.0;
  const double c = v * s, x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = v - c;
  Rgb r{};
  switch (int(h)) {
    case 0: r = {c, x, 0}; break;
    case 1: r = {x, c, 0}; break;
    case 2: r = {0, c, x}; break;
    case 3: r = {0, x, c}; break;
    case 4: r = {x, 0, c}; break;
    default: r = {c, 0, x}; break;
  }
  return {r[0] + m, r[1] + m, r[2] + m};
}

// A smooth curve through points with increasing x, monotone between them (Fritsch-Carlson), so
// that a curve never bends back and posterises. Flat beyond the first and the last point.
class MonotoneCurve {
 public:
  explicit MonotoneCurve(std::vector<std::pair<double, double>> points) : p_(std::move(points)) {
    const size_t n = p_.size();
    std::vector<double> delta(n > 1 ? n - 1 : 0);
    for (size_t i = 0; i + 1 < n; ++i) delta[i] = (p_[i + 1].second - p_[i].second) / (p_[i + 1].first - p_[i].first);
    m_.assign(n, 0.0);
    if (n >= 2) {
      m_[0] = delta[0];
      m_[n - 1] = delta[n - 2];
      for (size_t i = 1; i + 1 < n; ++i) m_[i] = delta[i - 1] * delta[i] <= 0 ? 0 : (delta[i - 1] + delta[i]) / 2;
      for (size_t i = 0; i + 1 < n; ++i) {
        if (delta[i] == 0) {
          m_[i] = m_[i + 1] = 0;
          continue;
        }
        const double a = m_[i] / delta[i], b = m_[i + 1] / delta[i], s = a * a + b * b;
        if (s > 9) {
          const double t = 3 / std::sqrt(s);
          m_[i] = t * a * delta[i];
          m_[i + 1] = t * b * delta[i];
        }
      }
    }
  }

  double operator()(double x) const {
    if (x <= p_.front().first) return p_.front().second;
    if (x >= p_.back().first) return p_.back().second;
    size_t i = 0;
    while (x > p_[i + 1].first) ++i;
    const double h = p_[i + 1].first - p_[i].first, t = (x - p_[i].first) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p_[i].second + (t3 - 2 * t2 + t) * h * m_[i] +
           (-2 * t3 + 3 * t2) * p_[i + 1].second + (t3 - t2) * h * m_[i + 1];
  }

 private:
  std::vector<std::pair<double, double>> p_;
  std::vector<double> m_;
};

using Step = std::function<Rgb(Rgb)>;

struct Look {
  int size = 33;
  std::vector<Step> steps;
};

[[noreturn]] void fail(const std::string &where, const std::string &message) {
  std::cerr << where << ": " << message << "\n";
  std::exit(1);
}

// Reads the words of one line of a description.
class Words {
 public:
  Words(std::vector<std::string> words, std::string where) : w_(std::move(words)), where_(std::move(where)) {}
  bool done() const { return i_ >= w_.size(); }
  std::string word() {
    if (done()) fail(where_, "more words expected");
    return w_[i_++];
  }
  double number() {
    const std::string s = word();
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail(where_, "not a number: " + s);
    return v;
  }
  void expect(const std::string &keyword) {
    const std::string s = word();
    if (s != keyword) fail(where_, "expected \"" + keyword + "\", found \"" + s + "\"");
  }
  void end() {
    if (!done()) fail(where_, "unexpected \"" + w_[i_] + "\"");
  }
  const std::string &where() const { return where_; }

 private:
  std::vector<std::string> w_;
  size_t i_ = 0;
  std::string where_;
};

Step parseCurve(Words &w) {
  const std::string channel = w.word();
  std::vector<std::pair<double, double>> points;
  while (!w.done()) {
    const std::string point = w.word();
    const size_t comma = point.find(',');
    if (comma == std::string::npos) fail(w.where(), "a curve point is x,y: " + point);
    Words xy({point.substr(0, comma), point.substr(comma + 1)}, w.where());
    const double x = xy.number(), y = xy.number();
    if (!points.empty() && x <= points.back().first) fail(w.where(), "curve points must have increasing x");
    points.emplace_back(x, y);
  }
  if (points.size() < 2) fail(w.where(), "a curve needs at least two points");
  const MonotoneCurve curve(points);
  if (channel == "rgb") return [curve](Rgb c) { return Rgb{curve(c[0]), curve(c[1]), curve(c[2])}; };
  if (channel == "r") return [curve](Rgb c) { return Rgb{curve(c[0]), c[1], c[2]}; };
  if (channel == "g") return [curve](Rgb c) { return Rgb{c[0], curve(c[1]), c[2]}; };
  if (channel == "b") return [curve](Rgb c) { return Rgb{c[0], c[1], curve(c[2])}; };
  if (channel == "luma") {
    return [curve](Rgb c) {
      const double y = luma(c), target = curve(y);
      if (y <= 1e-6) return Rgb{target, target, target};
      // Scale the colour to the new brightness; where that would clip, move towards white.
      const double k = target / y;
      Rgb out{c[0] * k, c[1] * k, c[2] * k};
      const double over = std::max({out[0], out[1], out[2]});
      if (over > 1.0) {
        const double t = std::clamp((over - 1.0) / std::max(over - target, 1e-6), 0.0, 1.0);
        for (double &v : out) v = v + (target - v) * t;
      }
      return out;
    };
  }
  fail(w.where(), "unknown curve channel " + channel);
}

Step parseStep(const std::string &op, Words &w, Look &look) {
  if (op == "size") {
    look.size = int(w.number());
    if (look.size < 2 || look.size > 64) fail(w.where(), "size must be 2..64");
    w.end();
    return nullptr;
  }
  if (op == "exposure") {
    const double gain = std::pow(2.0, w.number());
    w.end();
    return [gain](Rgb c) {
      Rgb l = toLinear(c);
      for (double &v : l) v *= gain;
      return toSrgb(clamp01(l));
    };
  }
  if (op == "white_balance") {
    w.expect("temperature");
    const double t = w.number();
    w.expect("tint");
    const double g = w.number();
    w.end();
    Rgb gains{1.0 + t, 1.0 - g, 1.0 - t};
    const double norm = luma(gains);
    for (double &v : gains) v /= norm;
    return [gains](Rgb c) {
      Rgb l = toLinear(c);
      for (int i = 0; i < 3; ++i) l[i] *= gains[i];
      return toSrgb(clamp01(l));
    };
  }
  if (op == "contrast") {
    const double a = w.number();
    double pivot = 0.5;
    if (!w.done()) {
      w.expect("pivot");
      pivot = w.number();
    }
    w.end();
    const double e = 1.0 + a;
    const auto f = [e, pivot](double x) {
      return x < pivot ? pivot * std::pow(x / pivot, e) : 1.0 - (1.0 - pivot) * std::pow((1.0 - x) / (1.0 - pivot), e);
    };
    return [f](Rgb c) { return Rgb{f(c[0]), f(c[1]), f(c[2])}; };
  }
  if (op == "curve") return parseCurve(w);
  if (op == "saturation") {
    const double s = w.number();
    w.end();
    return [s](Rgb c) {
      const double y = luma(c);
      return Rgb{y + (c[0] - y) * s, y + (c[1] - y) * s, y + (c[2] - y) * s};
    };
  }
  if (op == "vibrance") {
    const double v = w.number();
    w.end();
    return [v](Rgb c) {
      const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      const double sat = mx > 0 ? (mx - mn) / mx : 0;
      const double s = 1.0 + v * (1.0 - sat);
      const double y = luma(c);
      return Rgb{y + (c[0] - y) * s, y + (c[1] - y) * s, y + (c[2] - y) * s};
    };
  }
  if (op == "split_tone") {
    w.expect("shadows");
    const double hs = w.number(), ss = w.number();
    w.expect("highlights");
    const double hh = w.number(), sh = w.number();
    w.end();
    const Rgb cs = chroma(hs), ch = chroma(hh);
    return [cs, ch, ss, sh](Rgb c) {
      const double y = luma(c);
      const double ws = ss * (1.0 - y) * (1.0 - y), wh = sh * y * y;
      // Weaker towards pure black and pure white, so that those stay neutral.
      const double keep = std::min(1.0, 8.0 * y) * std::min(1.0, 8.0 * (1.0 - y));
      Rgb out;
      for (int i = 0; i < 3; ++i) out[i] = c[i] + keep * (ws * cs[i] + wh * ch[i]);
      return out;
    };
  }
  if (op == "tint") {
    const double h = w.number(), s = w.number();
    w.end();
    const Rgb t = chroma(h);
    return [t, s](Rgb c) {
      const double y = luma(c);
      const double keep = std::min(1.0, 6.0 * y) * std::min(1.0, 6.0 * (1.0 - y));
      return Rgb{c[0] + keep * s * t[0], c[1] + keep * s * t[1], c[2] + keep * s * t[2]};
    };
  }
  if (op == "selective") {
    const double hue = w.number(), width = w.number();
    w.expect("shift");
    const double shift = w.number();
    w.expect("saturation");
    const double sat = w.number();
    w.end();
    return [=](Rgb c) {
      double h, s, v;
      rgbToHsv(c, h, s, v);
      double d = std::fabs(std::fmod(h - hue + 540.0, 360.0) - 180.0);
      if (d >= width || s <= 0) return c;
      const double k = 0.5 + 0.5 * std::cos(M_PI * d / width);  // 1 at the hue, 0 at the edge
      // Greys and near-greys are not really of any hue: act on them less.
      const double weight = k * std::min(1.0, s * 4.0);
      return hsvToRgb(h + shift * weight, std::clamp(s * (1.0 + (sat - 1.0) * weight), 0.0, 1.0), v);
    };
  }
  if (op == "channel_mix") {
    std::array<double, 9> m{};
    for (double &v : m) v = w.number();
    w.end();
    return [m](Rgb c) {
      const Rgb l = toLinear(c);
      const Rgb o{m[0] * l[0] + m[1] * l[1] + m[2] * l[2], m[3] * l[0] + m[4] * l[1] + m[5] * l[2],
                  m[6] * l[0] + m[7] * l[1] + m[8] * l[2]};
      return toSrgb(clamp01(o));
    };
  }
  if (op == "monochrome") {
    Rgb k{w.number(), w.number(), w.number()};
    w.end();
    const double sum = k[0] + k[1] + k[2];
    if (sum <= 0) fail(w.where(), "monochrome weights must add up to more than 0");
    for (double &v : k) v /= sum;
    return [k](Rgb c) {
      const Rgb l = toLinear(c);
      const double y = toSrgb(clamp01(k[0] * l[0] + k[1] * l[1] + k[2] * l[2]));
      return Rgb{y, y, y};
    };
  }
  if (op == "output_levels" || op == "fade") {
    double lo, hi;
    if (op == "fade") {
      lo = w.number();
      hi = 1.0 - lo / 3.0;
    } else {
      lo = w.number();
      hi = w.number();
    }
    w.end();
    return [lo, hi](Rgb c) { return Rgb{lo + c[0] * (hi - lo), lo + c[1] * (hi - lo), lo + c[2] * (hi - lo)}; };
  }
  fail(w.where(), "unknown step " + op);
}

Look readLook(const std::string &path) {
  std::ifstream in(path);
  if (!in) fail(path, "cannot be read");
  Look look;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> list;
    for (std::string word; words >> word;) list.push_back(word);
    if (list.empty()) continue;
    Words w(std::vector<std::string>(list.begin() + 1, list.end()), path + ":" + std::to_string(number));
    if (Step step = parseStep(list.front(), w, look)) look.steps.push_back(std::move(step));
  }
  return look;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: lutgen DESCRIPTION.look OUTPUT.cube\n";
    return 2;
  }
  const Look look = readLook(argv[1]);
  const std::string output = argv[2];
  const std::string partial = output + ".part";
  FILE *out = std::fopen(partial.c_str(), "w");
  if (!out) fail(output, "cannot be written");
  std::fprintf(out, "LUT_3D_SIZE %d\n", look.size);
  const int n = look.size;
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        Rgb c{double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1)};
        for (const Step &step : look.steps) c = clamp01(step(c));
        std::fprintf(out, "%.6f %.6f %.6f\n", c[0], c[1], c[2]);
      }
    }
  }
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), output.c_str()) != 0) fail(output, "cannot be written");
  return 0;
}
