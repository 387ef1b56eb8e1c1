/*
 * Checks that AudioDecoder gives a movie's sound whole and on time: the length, tone onsets at 1 s
 * and 2 s, sample-exact seeks after resampling to 44.1 kHz mono, 16-bit output from a trimmed
 * composition, silence before a track inserted late, and refusal of movies with no sound.
 * toneOnsets finds where the test tone switches on in interleaved samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/MovieFiles.h"
#include "platform/media/AudioDecoder.h"

using namespace platform::media;
using namespace testing_support::movies;

namespace {

// read takes and returns counts of frames (one sample per channel), so the buffer holds 4096
// frames and n times channels samples are kept; reading stops at the first count of zero or less.
std::vector<float> readAll(AudioDecoder &decoder) {
  std::vector<float> all;
  std::vector<float> chunk(4096 * decoder.format().channels);
  int n;
  while ((n = decoder.read(chunk.data(), 4096)) > 0)
    all.insert(all.end(), chunk.begin(), chunk.begin() + n * decoder.format().channels);
  return all;
}

// Ninety frames at the generator's 30 fps make a three-second movie.
MovieRecipe threeSeconds() {
  MovieRecipe recipe;
  recipe.frames = 90;
  return recipe;
}

TEST(AudioDecoder, DecodesTheWholeToneInTime) {
  auto decoder = AudioDecoder::open(Asset::load(testing_support::moviePath("three_seconds", threeSeconds())), {});
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->format().sampleRate, 48000);
  EXPECT_EQ(decoder->format().channels, 2);
  const std::vector<float> samples = readAll(*decoder);
  // Interleaved stereo: the sample count divided by 2 channels and 48000 gives seconds.
  EXPECT_NEAR(double(samples.size()) / 2 / 48000, 3.0, 0.001);
  const auto onsets = toneOnsets(samples, 2, 48000);
  ASSERT_EQ(onsets.size(), 2u);  // the tone at 0 has no silence before it
  EXPECT_NEAR(onsets[0], 1.0, 0.002);
  EXPECT_NEAR(onsets[1], 2.0, 0.002);
}

TEST(AudioDecoder, SeekIsSampleExact) {
  auto decoder = AudioDecoder::open(Asset::load(testing_support::moviePath("three_seconds", threeSeconds())),
                                    AudioFormat{44100, 1, SampleFormat::Float});
  ASSERT_TRUE(decoder);
  for (double start : {0.7, 1.25, 0.0123}) {
    // A seek to a time at timescale 44100 must report exactly that position, and the remaining
    // sound must run 3 - start seconds with the 2 s tone shifted back by start.
    ASSERT_TRUE(decoder->seek(Time::fromSeconds(start, 44100)));
    EXPECT_EQ(decoder->position(), Time::fromSeconds(start, 44100));
    const auto samples = readAll(*decoder);
    EXPECT_NEAR(double(samples.size()) / 44100, 3.0 - start, 0.001);
    const auto onsets = toneOnsets(samples, 1, 44100);
    ASSERT_FALSE(onsets.empty());
    EXPECT_NEAR(onsets.back(), 2.0 - start, 0.002) << "from " << start;
  }
}

TEST(AudioDecoder, SixteenBitAndTrimmedComposition) {
  const AssetPtr source = Asset::load(testing_support::moviePath("three_seconds", threeSeconds()));
  MutableComposition composition;
  const int id = composition.addMutableTrack(MediaType::Audio);
  // The trim starts at 0.6 s and lasts 2 s, so the source's onsets at 1 s and 2 s fall at 0.4 s
  // and 1.4 s.
  ASSERT_TRUE(composition.insertTimeRange(id, TimeRange{Time::fromSeconds(0.6), Time::fromSeconds(2.0)},
                                          *source->firstTrack(MediaType::Audio), Time::zero()));
  auto decoder = AudioDecoder::open(composition.asset(), AudioFormat{48000, 2, SampleFormat::Int16});
  ASSERT_TRUE(decoder);
  std::vector<int16_t> chunk(8192);
  std::vector<float> all;
  int n;
  // Each read fills up to 4096 stereo frames (8192 values), scaled by 1/32768 into floats.
  while ((n = decoder->read(chunk.data(), 4096)) > 0)
    for (int i = 0; i < n * 2; ++i) all.push_back(chunk[i] / 32768.0f);
  // 2 s of stereo at 48 kHz is 2 * 48000 * 2 = 192000 samples.
  EXPECT_EQ(all.size(), size_t(2 * 48000 * 2));
  const auto onsets = toneOnsets(all, 2, 48000);
  ASSERT_EQ(onsets.size(), 2u);
  EXPECT_NEAR(onsets[0], 0.4, 0.002);
  EXPECT_NEAR(onsets[1], 1.4, 0.002);
}

TEST(AudioDecoder, SoundThatStartsLateIsPrecededBySilence) {
  // A sound track that starts half a second into the movie, as a trim that begins before the
  // sound does makes it: read from the start, its first tone sits half a second in.
  const AssetPtr source = Asset::load(testing_support::moviePath("three_seconds", threeSeconds()));
  MutableComposition composition;
  const int id = composition.addMutableTrack(MediaType::Audio);
  ASSERT_TRUE(composition.insertTimeRange(id, TimeRange{Time::zero(), Time::fromSeconds(2.0)},
                                          *source->firstTrack(MediaType::Audio), Time::fromSeconds(0.5)));
  auto decoder = AudioDecoder::open(composition.asset(), AudioFormat{48000, 1, SampleFormat::Float});
  ASSERT_TRUE(decoder);
  for (double start : {0.0, 0.2, 0.5, 0.7}) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(decoder->seek(Time::fromSeconds(start, 48000)));
    const auto samples = readAll(*decoder);
    // The 2 s of sound starts 0.5 s in, so the whole track is 2.5 s and a read from start leaves
    // 2.5 - start.
    EXPECT_NEAR(double(samples.size()) / 48000, 2.5 - start, 0.001);
    const auto onsets = toneOnsets(samples, 1, 48000);
    ASSERT_FALSE(onsets.empty());
    // The tone switches on at 0 and 1 s of the source: 0.5 and 1.5 s here.
    EXPECT_NEAR(onsets.back(), 1.5 - start, 0.002);
    if (start < 0.5) {
      // Silence up to where the sound starts (the encoded tone fades in over its first
      // milliseconds, so its first onset is not measured).
      const size_t silent = size_t((0.5 - start) * 48000) - 48;
      EXPECT_EQ(*std::max_element(samples.begin(), samples.begin() + long(silent),
                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); }),
                0.0f);
    }
  }
}

// A movie with no audio track makes open fail and write a reason to error.
TEST(AudioDecoder, RefusesMoviesWithoutSound) {
  MovieRecipe recipe;
  recipe.audio = false;
  QString error;
  EXPECT_FALSE(AudioDecoder::open(Asset::load(testing_support::moviePath("silent", recipe)), {}, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
