#pragma once

#include "platform/image/ColorCube.h"
#include "platform/image/FloatImage.h"
#include "platform/image/Image.h"
#include "platform/media/VideoComposition.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

// The colour look-up filter: gives pictures one of 27 colour looks. Each look is a 3D colour
// look-up table in a text file "luts/<name>.cube" among the program's resources. A table is read
// once and kept in a process-wide cache shared by every filter; launch reads them all in the
// background (cacheCubes). Entry 0 of cubeNames is no look at all.
//
// The chosen entry and the intensity are set on the main thread and may be read at the same time
// by the threads that render movie frames: every render reads them once, as one consistent set.
class ColorLookupFilter {
 public:
  // A parsed table: dimension N and four floats per colour (red, green, blue, 1.0), in file order
  // (red changing fastest).
  // It keeps the table made ready for the 8-bit pass, so that no render makes it again.
  struct Cube {
    int dimension = 0;
    std::vector<float> data;
    std::unique_ptr<const platform::PreparedColorCube> prepared;  // reads data; set once data is complete
  };
  using CubePtr = std::shared_ptr<const Cube>;

  // The two parameters of a render, read together.
  struct Parameters {
    int currentFilterIndex = 0;
    double intensity = 1.0;
  };

  static constexpr double DEFAULT_INENSITY = 1.0;

  ColorLookupFilter() = default;
  ColorLookupFilter(const ColorLookupFilter &) = delete;
  ColorLookupFilter &operator=(const ColorLookupFilter &) = delete;

  // The 28 table names; entry 0 is empty (no look).
  static const QStringList &cubeNames();
  // The name shown for a table name: "Original" for the empty name, otherwise the name with every
  // "_" replaced by a blank, each blank-separated word capitalised ("night_from_day" gives
  // "Night From Day", "b&w_1" gives "B&w 1").
  static QString displayName(const QString &cubeName);

  // Index into cubeNames, 0 ... 27; 0 is no look. Another index is a programming error.
  int currentFilterIndex() const;
  void setCurrentFilterIndex(int index);
  // Share of the looked-up colours in the result: 0 keeps the colours, 1 is the full look.
  // Values outside 0 ... 1 are taken as the nearest end, a value that is not a finite number as
  // the default.
  double intensity() const;
  void setIntensity(double intensity);
  // The intensity a render uses for a given one, by the rule above.
  static double usableIntensity(double intensity);
  // Both parameters as one consistent set (what a render uses).
  Parameters parameters() const;
  // Whether renders with the two sets give different pictures: a different look, or the same look
  // at a different intensity. No look and a look at intensity 0 both keep the colours.
  static bool looksDiffer(const Parameters &a, const Parameters &b);

  QString currentCubeName() const;
  QString filterName() const;  // displayName of the current entry

  // Schedules the parsing of every table into the cache on a serial queue labelled "background",
  // 0.01 s from now, and returns at once. Called at launch.
  static void cacheCubes();
  // The parsed table of that name: from the cache, else read from its file and cached. Null when
  // the table is missing or unusable (then nothing is cached and pictures stay unchanged).
  // Safe from any thread.
  static CubePtr fetchCube(const QString &name);
  // Whether the cache already holds the table, so that using it reads no file.
  static bool isCubeCached(const QString &name);
  // Forgets every table read so far, so that the next use reads its file again (for tests that
  // point the folder at tables of their own).
  static void clearCacheForTesting();

  // Reads table text the way fetchCube does; also tells whether the text had a "LUT_3D_SIZE" first
  // line and whether it gave a dimension. cube is null when the text gives no usable table.
  // Words are separated by runs of blanks and tabs; TITLE lines may come before LUT_3D_SIZE.
  // A refused table has a problem that names the line (from 1) and why.
  struct ParseResult {
    CubePtr cube;
    bool hasHeader = false;
    bool hasDimension = false;
    int dimension = 0;
    QString problem;
  };
  static ParseResult parseCube(const QByteArray &text);

  // The folder the tables are read from: the resources' "luts" folder unless set otherwise
  // (tests point it at tables of their own).
  static QString tableFolder();
  static void setTableFolder(const QString &folder);

  // The look of the named table at this filter's intensity, in place on a linear-light picture.
  // A name without a usable table leaves the picture unchanged; returns whether it changed.
  bool applyLookup(platform::FloatImage &image, const QString &name) const;
  // The same with the intensity given: what one render does after reading its parameters.
  static bool applyLookup(platform::FloatImage &image, const QString &name, double intensity);

  // The named table's look on an 8-bit picture in one pass (no float picture in between): a new
  // upright picture of scale 1, or a null one when the table cannot be read or memory runs out.
  static platform::Image lookedImage(const platform::Image &image, const QString &name, double intensity);

  // The current look on a picture. Entry 0 (or a missing table) gives the very same image;
  // otherwise a new upright picture of scale 1.
  platform::Image filterImage(const platform::Image &image) const;

  // The current look on one movie frame, in place. Reads the parameters once; safe to call from
  // rendering threads while the main thread changes them. Returns whether the frame changed.
  bool filterVideoFrame(platform::FloatImage &frame) const;
  // The same as a video composition's per-frame work: the request's frame with the current look
  // (entry 0 passes the frame on unchanged). Safe from rendering threads.
  QImage filterVideoFrame(const platform::media::VideoFrameRequest &request) const;
  // The current look as a change of each pixel's colour, for one frame: parameters read once, an
  // empty function for entry 0 or a missing table. Safe from rendering threads.
  platform::media::VideoComposition::Recolor videoRecolor() const;
  // A video composition of the asset that gives every frame the filter's current look (its
  // handler, and the same look as a colour change for exporters); it holds the filter for as
  // long as it lives.
  static std::shared_ptr<platform::media::VideoComposition> filterVideo(std::shared_ptr<const ColorLookupFilter> filter,
                                                                        const platform::media::AssetPtr &asset);

  // The pictures of the look strip: the sample with every entry's look at full intensity, in the
  // order of cubeNames (entry 0 is the sample itself). The looks are rendered in parallel.
  static std::vector<platform::Image> thumbnails(const platform::Image &sample);

 private:
  mutable std::mutex mutex_;  // guards the two parameters below
  int currentFilterIndex_ = 0;
  double intensity_ = DEFAULT_INENSITY;
};
