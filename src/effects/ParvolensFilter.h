#pragma once

#include "platform/image/FloatImage.h"
#include "platform/image/Image.h"
#include "platform/image/Kernels.h"
#include "platform/image/VariableBlur.h"
#include "platform/media/VideoComposition.h"

#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QTransform>

#include <mutex>
#include <optional>

// Shape of the sharp region of the miniature effect.
enum class ParvolensType : int {
  rectangular = 0,  // a straight band through the focus point; linear mask
  angular = 1,      // a disc around the focus point; radial mask
};

// The type for a raw value; nothing for values other than 0 and 1.
std::optional<ParvolensType> parvolensTypeFromRawValue(int rawValue);

// One consistent set of the filter's parameters, read at the start of a render.
struct ParvolensParameters {
  ParvolensType type = ParvolensType::rectangular;
  float blurRadius = 6.0f;     // thousandths of the shorter side of the picture filtered
  QPointF center{0.5, 0.5};    // normalised focus point, origin at the bottom-left, y upward
  float width = 0.5f;          // band width as a fraction of the picture height
  float angle = 0.0f;          // radians, counter-clockwise; 0 is a horizontal band

  bool operator==(const ParvolensParameters &) const = default;
};

// Where the blur falls: the mask the effect blurs with. For the band, two linear gradients added
// together; for the disc, one radial gradient. Its value is the green channel of the gradients'
// output: 0 keeps a pixel sharp, 1 (and above) blurs it fully.
class ParvolensMask {
 public:
  static ParvolensMask linear(const platform::LinearGradient &first, const platform::LinearGradient &second);
  static ParvolensMask radial(const platform::RadialGradient &gradient);

  bool isLinear() const { return linear_; }
  const platform::LinearGradient &firstGradient() const { return first_; }
  const platform::LinearGradient &secondGradient() const { return second_; }
  const platform::RadialGradient &radialGradient() const { return radial_; }

  // The mask values (not clamped) at the pixels (x0 + i, y), i < count, of the picture it was
  // made for (origin at the bottom-left).
  void values(int y, int x0, int count, float *out) const;
  // Whether every row holds one value throughout (the band at no angle).
  bool hasUniformRows() const;
  // The mask as the blur takes it (values, and whether its rows are uniform); it refers to this
  // mask, which must outlive it.
  platform::MaskRows rows() const;
  // The gradients' output rendered into rect: premultiplied green whose alpha is the mask.
  platform::FloatImage outputImage(const QRect &rect) const;
  // The output as a picture of the given size, fast: green with the mask in its alpha
  // (clamped to 0..1). For on-screen previews of where the blur falls.
  platform::Image previewImage(const QSize &size) const;

 private:
  bool linear_ = true;
  platform::LinearGradient first_, second_;
  platform::RadialGradient radial_;
  platform::LinearGradient::Ramp firstRamp_, secondRamp_;
};

// The miniature effect: keeps a band or a disc sharp and blurs the rest more and more with the
// distance from it. Every length is derived from the size of the picture filtered, so the same
// parameters give the same look at any size.
//
// Thread safety: the parameters may be changed on the main thread while other threads render.
// Each render reads them once, as one consistent set (parameters()), under a small lock.
class ParvolensFilter {
 public:
  static constexpr float DEFAULT_BLUR = 6.0f;
  static constexpr float DEFAULT_WIDTH = 0.5f;
  static constexpr float DEFAULT_ANGLE = 0.0f;

  ParvolensFilter() = default;
  ParvolensFilter(const ParvolensFilter &) = delete;
  ParvolensFilter &operator=(const ParvolensFilter &) = delete;

  // The fields. A centre off the picture or a width above 1 is taken as it is; a value that is
  // not a finite number is taken as that field's default.
  ParvolensType type() const;
  void setType(ParvolensType type);
  float blurRadius() const;
  void setBlurRadius(float blurRadius);
  QPointF center() const;
  void setCenter(const QPointF &center);
  float width() const;
  void setWidth(float width);
  float angle() const;
  void setAngle(float angle);

  // All parameters at once, as one consistent set.
  ParvolensParameters parameters() const;
  void setParameters(const ParvolensParameters &parameters);

  // The operations, on the parameters current at the call.
  QTransform maskTransform(const QSizeF &size) const { return maskTransform(parameters(), size); }
  ParvolensMask linearMask(const QSizeF &size) const { return linearMask(parameters(), size); }
  ParvolensMask radialMask(const QSizeF &size) const { return radialMask(parameters(), size); }
  // The current mask rendered at the given size: green with the mask in its alpha.
  platform::Image generateGradientImage(const QSizeF &size) const;
  // The effect on a picture of any size; the result has the picture's size (null for a null
  // picture or when memory runs out).
  platform::FloatImage apply(const platform::FloatImage &image) const { return apply(parameters(), image); }
  // The effect on a picture file's pixels: upright result, scale 1, orientation Up. A null
  // picture gives a null picture (as does a render for which memory runs out). An opaque picture
  // is read straight from its 8-bit pixels as the blur needs them, with no float copy of the whole
  // picture; one with transparency is taken into linear light whole. Both give the same result.
  platform::Image filterImage(const platform::Image &image) const { return filterImage(parameters(), image); }
  static platform::Image filterImage(const ParvolensParameters &p, const platform::Image &image);
  // Puts the pooled buffers a filterImage render of this picture takes into the buffer pool ahead
  // of time, touched, so that the first full-size render meets no fresh memory; false when memory
  // ran out. Slow (it touches every page): for a worker thread when a photo is opened.
  static bool prewarm(const ParvolensParameters &p, const platform::Image &image);
  // The effect on one movie frame, as a video composition's per-frame work: reads the parameters
  // once and returns the filtered frame (a zero blur passes the frame on), or a null picture
  // when memory ran out. Safe from rendering threads.
  QImage filterVideoFrame(const platform::media::VideoFrameRequest &request) const;
  // The same frame handed over row by row, top row first counted, from the blur's threads (see
  // VideoComposition::RowHandler); false, with no row given, where filterVideoFrame returns the
  // frame as it came; std::bad_alloc where it returns a null picture.
  bool filterVideoFrameRows(const platform::media::VideoFrameRequest &request,
                            const platform::media::VideoComposition::RowSink &sink) const;
  // A video composition of the asset that gives every frame the effect with the filter's current
  // parameters; it holds the filter for as long as it lives.
  static std::shared_ptr<platform::media::VideoComposition> filterVideo(std::shared_ptr<const ParvolensFilter> filter,
                                                                        const platform::media::AssetPtr &asset);

  // The same operations on a given parameter set (pure functions, safe on any thread).
  // The band's transform: rotate about the picture centre by the angle, then move the centre
  // onto the focus point.
  static QTransform maskTransform(const ParvolensParameters &p, const QSizeF &size);
  static ParvolensMask linearMask(const ParvolensParameters &p, const QSizeF &size);
  static ParvolensMask radialMask(const ParvolensParameters &p, const QSizeF &size);
  // The parameters as every operation uses them: each value that is not a finite number replaced
  // by its default.
  static ParvolensParameters sanitized(const ParvolensParameters &p);
  // The mask apply uses: linear for rectangular, radial otherwise.
  static ParvolensMask mask(const ParvolensParameters &p, const QSizeF &size);
  // The blur's standard deviation in pixels for a picture of this size, at most the picture's
  // longer side (a negative blur radius gives a negative value: no blur).
  static float blurSigma(const ParvolensParameters &p, const QSizeF &size);
  // The effect rendered into rect of the picture (rect in the picture's pixels, origin at the
  // bottom-left); the whole picture when rect is empty.
  static platform::FloatImage apply(const ParvolensParameters &p, const platform::FloatImage &image,
                                    const QRect &rect = QRect());
  // The same, each finished row handed to sink (from worker threads) instead of kept: for a
  // last step that writes elsewhere, such as an 8-bit picture or a video frame. False when
  // nothing was rendered (a null picture); std::bad_alloc when memory ran out.
  static bool apply(const ParvolensParameters &p, const platform::FloatImage &image, const QRect &rect,
                    const platform::RowSink &sink);

 private:
  // filterImage, with memory running out seen as std::bad_alloc.
  static platform::Image renderImage(const ParvolensParameters &p, const platform::Image &image);

  mutable std::mutex mutex_;
  ParvolensParameters parameters_;
};
