#include "effects/ColorLookupFilter.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/image/ColorCube.h"
#include "platform/system/Files.h"
#include "platform/system/System.h"

#include <QDir>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

// The process-wide cache of parsed tables and the folder they are read from, under one lock.
// Never destroyed: the preload may still be reading a table while the process exits.
struct CubeCache {
  std::mutex mutex;
  QHash<QString, ColorLookupFilter::CubePtr> cubes;
  QString folder;
};

CubeCache &cubeCache() {
  static CubeCache *cache = new CubeCache;
  return *cache;
}

// A text in the quoted form of debug output: "fuji", with quotes, backslashes and control
// characters escaped.
QString quoted(const QString &text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QStringLiteral("\\\""); break;
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      case 0: out += QStringLiteral("\\0"); break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
          out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
          out += c;
    }
  }
  out += QLatin1Char('"');
  return out;
}

bool isLineBreak(char16_t c) {
  // Line feed, vertical tab, form feed, carriage return, next line and the Unicode line and
  // paragraph separators each end a line.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Copies an ASCII word into buf (nul-terminated) for the number parsers; false for anything
// that cannot be a number (non-ASCII characters, too long).
bool asciiWord(QStringView word, char (&buf)[64], size_t &length) {
  if (word.size() >= qsizetype(sizeof buf)) return false;
  length = 0;
  for (const QChar c : word) {
    if (c.unicode() > 0x7f) return false;
    buf[length++] = char(c.unicode());
  }
  buf[length] = '\0';
  return true;
}

// A decimal integer, the same under every locale; an optional sign, nothing else around it.
std::optional<int> parseInteger(QStringView word) {
  char buf[64];
  size_t length = 0;
  if (!asciiWord(word, buf, length) || length == 0) return std::nullopt;
  const char *begin = buf, *end = buf + length;
  if (*begin == '+') ++begin;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

// A float in the usual decimal notation (an optional sign, digits, a point, an exponent), the
// same under every locale; no white space around it. Infinities and NaN are not colours.
std::optional<float> parseFloat(QStringView word) {
  char buf[64];
  size_t length = 0;
  if (!asciiWord(word, buf, length) || length == 0) return std::nullopt;
  const char *begin = buf, *end = buf + length;
  if (*begin == '+') ++begin;
  if (begin == end || *begin == '+') return std::nullopt;
  float value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Splits a line into its words, separated by runs of blanks and tabs (blanks at either end do
// not count). Keeps the first three in parts and returns how many there are (up to 4: "more").
int words(QStringView line, QStringView (&parts)[3]) {
  int count = 0;
  qsizetype i = 0;
  const qsizetype n = line.size();
  auto isBlank = [&](qsizetype k) { return line[k] == QLatin1Char(' ') || line[k] == QLatin1Char('\t'); };
  while (i < n && count < 4) {
    while (i < n && isBlank(i)) ++i;
    if (i == n) break;
    const qsizetype start = i;
    while (i < n && !isBlank(i)) ++i;
    if (count < 3) parts[count] = line.mid(start, i - start);
    ++count;
  }
  return count;
}

// The number of the first line (from 1) of bytes that is not valid UTF-8.
int firstLineThatIsNotUtf8(const QByteArray &bytes) {
  int number = 1;
  qsizetype start = 0;
  while (start <= bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder.decode(QByteArrayView(bytes.constData() + start, end - start)));
    if (decoder.hasError()) return number;
    ++number;
    start = end + 1;
  }
  return number - 1;
}

void cacheTable(const QString &name) { ColorLookupFilter::fetchCube(name); }

}  // namespace

const QStringList &ColorLookupFilter::cubeNames() {
  static const QStringList names = {
      QString(),
      QStringLiteral("fuji"),
      QStringLiteral("kodak"),
      QStringLiteral("cinematic"),
      QStringLiteral("cross_process"),
      QStringLiteral("powerful_toning"),
      QStringLiteral("boost_shadows"),
      QStringLiteral("contrast"),
      QStringLiteral("turquoise_tint"),
      QStringLiteral("vintage"),
      QStringLiteral("bright_light"),
      QStringLiteral("blue_tint"),
      QStringLiteral("city_film"),
      QStringLiteral("candle_light"),
      QStringLiteral("sun_shine"),
      QStringLiteral("warm_light"),
      QStringLiteral("dusty_light"),
      QStringLiteral("purple_shadow"),
      QStringLiteral("saturation"),
      QStringLiteral("colorful"),
      QStringLiteral("color_matte"),
      QStringLiteral("green_haze"),
      QStringLiteral("matte"),
      QStringLiteral("night_from_day"),
      QStringLiteral("b&w_1"),
      QStringLiteral("b&w_2"),
      QStringLiteral("b&w_3"),
      QStringLiteral("b&w_4"),
  };
  return names;
}

QString ColorLookupFilter::displayName(const QString &cubeName) {
  if (cubeName.isEmpty()) return QStringLiteral("Original");
  QStringList words = QString(cubeName).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
  for (QString &word : words) {
    if (word.isEmpty()) continue;
    word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return words.join(QLatin1Char(' '));
}

int ColorLookupFilter::currentFilterIndex() const {
  std::lock_guard lock(mutex_);
  return currentFilterIndex_;
}

void ColorLookupFilter::setCurrentFilterIndex(int index) {
  if (index < 0 || index >= cubeNames().size())
    qFatal("ColorLookupFilter: look index %d outside 0...%d", index, int(cubeNames().size()) - 1);
  std::lock_guard lock(mutex_);
  currentFilterIndex_ = index;
}

double ColorLookupFilter::intensity() const {
  std::lock_guard lock(mutex_);
  return intensity_;
}

double ColorLookupFilter::usableIntensity(double intensity) {
  if (!std::isfinite(intensity)) return DEFAULT_INENSITY;
  return std::clamp(intensity, 0.0, 1.0);
}

void ColorLookupFilter::setIntensity(double intensity) {
  std::lock_guard lock(mutex_);
  intensity_ = usableIntensity(intensity);
}

ColorLookupFilter::Parameters ColorLookupFilter::parameters() const {
  std::lock_guard lock(mutex_);
  return {currentFilterIndex_, intensity_};
}

bool ColorLookupFilter::looksDiffer(const Parameters &a, const Parameters &b) {
  const double ia = usableIntensity(a.intensity);
  const double ib = usableIntensity(b.intensity);
  const bool plainA = a.currentFilterIndex == 0 || ia == 0;
  const bool plainB = b.currentFilterIndex == 0 || ib == 0;
  if (plainA || plainB) return plainA != plainB;
  return a.currentFilterIndex != b.currentFilterIndex || ia != ib;
}

QString ColorLookupFilter::currentCubeName() const { return cubeNames().at(currentFilterIndex()); }

QString ColorLookupFilter::filterName() const { return displayName(currentCubeName()); }

QString ColorLookupFilter::tableFolder() {
  CubeCache &cache = cubeCache();
  std::lock_guard lock(cache.mutex);
  if (cache.folder.isEmpty()) cache.folder = platform::resourcePath(QStringLiteral("luts"));
  return cache.folder;
}

void ColorLookupFilter::setTableFolder(const QString &folder) {
  CubeCache &cache = cubeCache();
  std::lock_guard lock(cache.mutex);
  cache.folder = folder;
}

void ColorLookupFilter::cacheCubes() {
  // The folder is found here, on the launching thread, so the background queue only reads files.
  tableFolder();
  static platform::dispatch::SerialQueue queue(QStringLiteral("background"));
  // One call per table, in order: a process that quits early waits for one table at most.
  const QStringList &names = cubeNames();
  for (qsizetype i = 1; i < names.size(); ++i) {
    const QString name = names.at(i);
    queue.asyncAfter(0.01, [name] { cacheTable(name); });
  }
}

ColorLookupFilter::ParseResult ColorLookupFilter::parseCube(const QByteArray &bytes) {
  ParseResult result;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    result.problem = QStringLiteral("line %1: not UTF-8 text").arg(firstLineThatIsNotUtf8(bytes));
    return result;
  }

  const QStringView view(text);
  qsizetype lineStart = 0;
  int lineNumber = 0;
  bool seekingHeader = true, titled = false;
  int lastTextLine = 0;
  int headerLine = 0, lastColourLine = 0, firstExtraLine = 0;
  qint64 wanted = 0;
  std::optional<int> dimension;
  auto cube = std::make_shared<Cube>();
  for (qsizetype i = 0; i <= view.size(); ++i) {
    if (i < view.size() && !isLineBreak(view[i].unicode())) continue;
    const QStringView line = view.mid(lineStart, i - lineStart);
    lineStart = i + 1;
    ++lineNumber;
    QStringView parts[3];
    const int count = words(line, parts);
    if (count > 0) lastTextLine = lineNumber;
    if (seekingHeader) {
      // A TITLE line may come before the size, as many tables have one (and with it the empty
      // lines that carriage return and line feed make between lines).
      if (count > 0 && parts[0] == QLatin1String("TITLE")) {
        titled = true;
        continue;
      }
      if (titled && count == 0) continue;
      if (!line.startsWith(QLatin1String("LUT_3D_SIZE"))) {
        result.problem = QStringLiteral("line %1: the table does not begin with LUT_3D_SIZE").arg(lineNumber);
        return result;
      }
      seekingHeader = false;
      headerLine = lineNumber;
      result.hasHeader = true;
      if (count < 2) {
        result.problem = QStringLiteral("line %1: LUT_3D_SIZE gives no size").arg(lineNumber);
        return result;
      }
      dimension = parseInteger(parts[1]);
      if (!dimension) {
        result.problem = QStringLiteral("line %1: the size \"%2\" is not a whole number").arg(lineNumber).arg(parts[1]);
        return result;
      }
      result.hasDimension = true;
      result.dimension = *dimension;
      if (*dimension < platform::kMinColorCubeDimension || *dimension > platform::kMaxColorCubeDimension) {
        result.problem = QStringLiteral("line %1: the size %2 is outside %3 to %4")
                             .arg(lineNumber)
                             .arg(*dimension)
                             .arg(platform::kMinColorCubeDimension)
                             .arg(platform::kMaxColorCubeDimension);
        return result;
      }
      wanted = qint64(*dimension) * *dimension * *dimension;
      continue;
    }
    if (count != 3) continue;  // empty lines, comments, keyword lines
    const std::optional<float> r = parseFloat(parts[0]), g = parseFloat(parts[1]), b = parseFloat(parts[2]);
    if (!r || !g || !b) continue;  // a line of three words that are not all numbers is no colour
    if (qint64(cube->data.size() / 4) == wanted && firstExtraLine == 0) firstExtraLine = lineNumber;
    if (firstExtraLine != 0) continue;  // refused below; nothing more is kept
    cube->data.insert(cube->data.end(), {*r, *g, *b, 1.0f});
    lastColourLine = lineNumber;
  }
  if (seekingHeader) {
    result.problem = QStringLiteral("line 1: the table is empty");
    return result;
  }
  // A table whose colour count is not N cubed would read outside its data: it gives no table.
  const qint64 colours = qint64(cube->data.size() / 4);
  if (firstExtraLine != 0) {
    result.problem = QStringLiteral("line %1: more colours than the %2 that LUT_3D_SIZE %3 on line %4 gives")
                         .arg(firstExtraLine)
                         .arg(wanted)
                         .arg(*dimension)
                         .arg(headerLine);
    return result;
  }
  if (colours < wanted) {
    result.problem = QStringLiteral("line %1: the table ends after %2 of the %3 colours that LUT_3D_SIZE %4 on line %5 "
                                    "gives")
                         .arg(std::max(lastColourLine, lastTextLine))
                         .arg(colours)
                         .arg(wanted)
                         .arg(*dimension)
                         .arg(headerLine);
    return result;
  }
  cube->dimension = *dimension;
  cube->prepared = std::make_unique<const platform::PreparedColorCube>(platform::ColorCube{cube->dimension, cube->data.data()});
  result.cube = std::move(cube);
  return result;
}

ColorLookupFilter::CubePtr ColorLookupFilter::fetchCube(const QString &name) {
  CubeCache &cache = cubeCache();
  {
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.cubes.constFind(name); it != cache.cubes.constEnd()) return it.value();
  }
  platform::consoleLine(quoted(QStringLiteral("fetching cube = ")) + QLatin1Char(' ') + quoted(name));
  // Only a regular file is read: a pipe or a device in its place would block or never end.
  QByteArray text;
  QString unreadable;
  if (!platform::files::readRegularFile(QDir(tableFolder()).filePath(name + QStringLiteral(".cube")), &text, &unreadable))
    return nullptr;
  const ParseResult parsed = parseCube(text);
  if (!parsed.hasHeader) {
    platform::consoleLine(quoted(QStringLiteral("no dimension info")));
    return nullptr;
  }
  if (parsed.hasDimension)
    platform::consoleLine(quoted(QStringLiteral("lut dimension = ")) + QLatin1Char(' ') + QString::number(parsed.dimension));
  if (!parsed.cube) {
    // Which line of the table is wrong, and how, so that whoever made it can mend it.
    platform::consoleLine(quoted(QStringLiteral("cube refused = ")) + QLatin1Char(' ') + quoted(name) + QLatin1Char(' ') +
                          quoted(parsed.problem));
    return nullptr;
  }
  {
    std::lock_guard lock(cache.mutex);
    cache.cubes.insert(name, parsed.cube);
  }
  platform::consoleLine(quoted(QStringLiteral("cube fetched. dimension = ")) + QLatin1Char(' ') +
                        QString::number(parsed.cube->dimension) + QLatin1Char(' ') +
                        quoted(QStringLiteral(", data array = ")) + QLatin1Char(' ') +
                        QString::number(parsed.cube->data.size()));
  return parsed.cube;
}

void ColorLookupFilter::clearCacheForTesting() {
  CubeCache &cache = cubeCache();
  std::lock_guard lock(cache.mutex);
  cache.cubes.clear();
}

bool ColorLookupFilter::isCubeCached(const QString &name) {
  CubeCache &cache = cubeCache();
  std::lock_guard lock(cache.mutex);
  return cache.cubes.contains(name);
}

bool ColorLookupFilter::applyLookup(platform::FloatImage &image, const QString &name, double intensity) {
  if (name.isEmpty() || image.isNull()) return false;
  const CubePtr cube = fetchCube(name);
  if (!cube) return false;
  platform::applyColorCube(image, image, cube->prepared->cube(), float(usableIntensity(intensity)));
  return true;
}

bool ColorLookupFilter::applyLookup(platform::FloatImage &image, const QString &name) const {
  return applyLookup(image, name, intensity());
}

platform::Image ColorLookupFilter::lookedImage(const platform::Image &image, const QString &name, double intensity) {
  if (name.isEmpty() || image.isNull()) return {};
  const CubePtr cube = fetchCube(name);
  if (!cube) return {};
  return platform::applyColorCube(image, *cube->prepared, float(usableIntensity(intensity)));
}

platform::Image ColorLookupFilter::filterImage(const platform::Image &image) const {
  const Parameters p = parameters();
  if (p.currentFilterIndex <= 0 || image.isNull()) return image;
  const QString &name = cubeNames().at(p.currentFilterIndex);
  if (!fetchCube(name)) return image;
  return lookedImage(image, name, p.intensity);
}

bool ColorLookupFilter::filterVideoFrame(platform::FloatImage &frame) const {
  const Parameters p = parameters();
  if (p.currentFilterIndex <= 0) return false;
  return applyLookup(frame, cubeNames().at(p.currentFilterIndex), p.intensity);
}

std::vector<platform::Image> ColorLookupFilter::thumbnails(const platform::Image &sample) {
  const QStringList &names = cubeNames();
  std::vector<platform::Image> result(size_t(names.size()), sample);
  if (sample.isNull()) return result;
  platform::dispatch::parallelFor(
      1, int(names.size()),
      [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
          const platform::Image looked = lookedImage(sample, names.at(i), 1.0);
          if (!looked.isNull()) result[size_t(i)] = looked;
        }
      },
      1);
  return result;
}
