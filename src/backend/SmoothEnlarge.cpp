#include "backend/SmoothEnlarge.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUPINARA_SSE2 1
#endif
// AVX2 where the compiler can build a function for it alone and the processor is asked at run
// time; the rest of the program stays plain x86-64.
#if defined(LUPINARA_SSE2) && defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUPINARA_AVX2 1
#endif

namespace framework::backend {

namespace {

// For output offset r within a source pixel's run of `factor`: the neighbour (-1, 0 or +1) and
// the weights, in units of 1 / (2 × factor), of the neighbour and of the pixel itself.
struct Tap {
  int neighbour;
  std::uint32_t neighbourWeight;
  std::uint32_t ownWeight;
};

Tap TapFor(int r, int factor) {
  // The output pixel's centre lies at (2r + 1 - factor) / (2 × factor) source pixels from the
  // centre of its own source pixel.
  const int offset = 2 * r + 1 - factor;
  const int span = 2 * factor;
  if (offset < 0) return {-1, static_cast<std::uint32_t>(-offset), static_cast<std::uint32_t>(span + offset)};
  return {+1, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(span - offset)};
}

#ifdef LUPINARA_SSE2

// Four times, with SSE2: the viewer's case, twenty times a second. Vertical first, into rows of
// 16-bit channels (weights in eighths), then horizontal, four output pixels per source pixel.
void EnlargeFourTimes(const std::uint32_t* source, int width, int height, std::uint32_t* target,
                      std::vector<std::uint16_t>& rows) {
  const __m128i zero = _mm_setzero_si128();
  const int outWidth = width * 4;
  rows.resize(static_cast<std::size_t>(width) * 4);
  // Left and right neighbours times their weights; the pixel's own weight for outputs 0..3.
  const __m128i leftWeights = _mm_set_epi16(1, 1, 1, 1, 3, 3, 3, 3);
  const __m128i ownWeightsFirst = _mm_set_epi16(7, 7, 7, 7, 5, 5, 5, 5);
  const __m128i ownWeightsLast = _mm_set_epi16(5, 5, 5, 5, 7, 7, 7, 7);
  const __m128i rightWeights = _mm_set_epi16(3, 3, 3, 3, 1, 1, 1, 1);
  const __m128i rounding = _mm_set1_epi16(32);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));

  for (int outY = 0; outY < height * 4; ++outY) {
    const Tap tap = TapFor(outY % 4, 4);
    const int y = outY / 4;
    const std::uint32_t* own = source + static_cast<std::size_t>(y) * width;
    const std::uint32_t* other =
        source + static_cast<std::size_t>(std::clamp(y + tap.neighbour, 0, height - 1)) * width;
    const __m128i ownWeight = _mm_set1_epi16(static_cast<short>(tap.ownWeight));
    const __m128i otherWeight = _mm_set1_epi16(static_cast<short>(tap.neighbourWeight));
    for (int x = 0; x < width; ++x) {
      const __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(own[x])), zero);
      const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(other[x])), zero);
      const __m128i mixed = _mm_add_epi16(_mm_mullo_epi16(a, ownWeight), _mm_mullo_epi16(b, otherWeight));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.data() + 4 * x), mixed);
    }

    std::uint32_t* out = target + static_cast<std::size_t>(outY) * outWidth;
    for (int x = 0; x < width; ++x) {
      const auto load = [&](int at) {
        const __m128i pixel = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.data() + 4 * at));
        return _mm_unpacklo_epi64(pixel, pixel);
      };
      const __m128i centre = load(x);
      const __m128i left = load(std::max(x - 1, 0));
      const __m128i right = load(std::min(x + 1, width - 1));
      const __m128i first = _mm_srli_epi16(
          _mm_add_epi16(
              _mm_add_epi16(_mm_mullo_epi16(left, leftWeights), _mm_mullo_epi16(centre, ownWeightsFirst)),
              rounding),
          6);
      const __m128i last = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(centre, ownWeightsLast),
                                                                      _mm_mullo_epi16(right, rightWeights)),
                                                        rounding),
                                          6);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                       _mm_or_si128(_mm_packus_epi16(first, last), opaque));
    }
  }
}

#endif

#ifdef LUPINARA_AVX2

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

struct Avx2Weights {
  __m256i left, ownFirst, ownLast, right, rounding, opaque;
};

// Pixels `at` and `at + 1` of a row of 16-bit channels, one in each 128-bit lane, twice.
__attribute__((target("avx2"), always_inline)) inline __m256i SpreadAvx2(const std::uint16_t* row, int at) {
  constexpr int kEachTwice = 0b01010000;  // 64-bit quarters 0, 0, 1, 1
  return _mm256_permute4x64_epi64(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * at))), kEachTwice);
}

// Eight output pixels, four for each of two source pixels, from their left neighbours, the
// pixels and their right neighbours.
__attribute__((target("avx2"), always_inline)) inline __m256i EnlargeTwoAvx2(__m256i left, __m256i centre,
                                                                             __m256i right,
                                                                             const Avx2Weights& w) {
  const __m256i first = _mm256_srli_epi16(
      _mm256_add_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(left, w.left), _mm256_mullo_epi16(centre, w.ownFirst)),
          w.rounding),
      6);
  const __m256i last = _mm256_srli_epi16(
      _mm256_add_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(centre, w.ownLast), _mm256_mullo_epi16(right, w.right)),
          w.rounding),
      6);
  return _mm256_or_si256(_mm256_packus_epi16(first, last), w.opaque);
}

// The same arithmetic as EnlargeFourTimes, twice as wide: four source pixels a step in the
// vertical pass, two (eight output pixels) in the horizontal one. The row of 16-bit channels
// has one pixel more at each end, a copy of the edge, so the horizontal pass needs no clamping.
__attribute__((target("avx2"))) void EnlargeFourTimesAvx2(const std::uint32_t* source, int width, int height,
                                                          std::uint32_t* target,
                                                          std::vector<std::uint16_t>& rows) {
  const int outWidth = width * 4;
  rows.resize(static_cast<std::size_t>(width + 2) * 4);
  std::uint16_t* const mixed = rows.data() + 4;  // pixel x at mixed[4x]; x = -1 and x = width are edges
  const __m256i leftWeights = _mm256_set_epi16(1, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i ownWeightsFirst = _mm256_set_epi16(7, 7, 7, 7, 5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5);
  const __m256i ownWeightsLast = _mm256_set_epi16(5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5, 7, 7, 7, 7);
  const __m256i rightWeights = _mm256_set_epi16(3, 3, 3, 3, 1, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1, 1);
  const __m256i rounding = _mm256_set1_epi16(32);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // The enlarged picture is written once and read next by the X server from another core: it
  // goes past the cache, which it would only crowd, where every row is aligned for that.
  const bool streamed = reinterpret_cast<std::uintptr_t>(target) % 32 == 0 && outWidth % 8 == 0;

  for (int outY = 0; outY < height * 4; ++outY) {
    const Tap tap = TapFor(outY % 4, 4);
    const int y = outY / 4;
    const std::uint32_t* own = source + static_cast<std::size_t>(y) * width;
    const std::uint32_t* other =
        source + static_cast<std::size_t>(std::clamp(y + tap.neighbour, 0, height - 1)) * width;
    const __m256i ownWeight = _mm256_set1_epi16(static_cast<short>(tap.ownWeight));
    const __m256i otherWeight = _mm256_set1_epi16(static_cast<short>(tap.neighbourWeight));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(own + x)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x)));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(mixed + 4 * x),
          _mm256_add_epi16(_mm256_mullo_epi16(a, ownWeight), _mm256_mullo_epi16(b, otherWeight)));
    }
    for (; x < width; ++x)
      for (int channel = 0; channel < 4; ++channel)
        mixed[4 * x + channel] =
            static_cast<std::uint16_t>((own[x] >> (8 * channel) & 0xFFu) * tap.ownWeight +
                                       (other[x] >> (8 * channel) & 0xFFu) * tap.neighbourWeight);
    std::copy_n(mixed, 4, mixed - 4);
    std::copy_n(mixed + 4 * (width - 1), 4, mixed + 4 * width);

    std::uint32_t* out = target + static_cast<std::size_t>(outY) * outWidth;
    const Avx2Weights weights{leftWeights, ownWeightsFirst, ownWeightsLast, rightWeights, rounding, opaque};
    if (streamed) {
      for (x = 0; x + 2 <= width; x += 2)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            EnlargeTwoAvx2(SpreadAvx2(mixed, x - 1), SpreadAvx2(mixed, x),
                                           SpreadAvx2(mixed, x + 1), weights));
    } else {
      for (x = 0; x + 2 <= width; x += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            EnlargeTwoAvx2(SpreadAvx2(mixed, x - 1), SpreadAvx2(mixed, x),
                                           SpreadAvx2(mixed, x + 1), weights));
    }
    if (x < width) {
      // The last pixel of an odd row, its own right neighbour; only the first lane is kept.
      const __m256i pixels =
          EnlargeTwoAvx2(SpreadAvx2(mixed, x - 1), SpreadAvx2(mixed, x), SpreadAvx2(mixed, x), weights);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm256_castsi256_si128(pixels));
    }
  }
  if (streamed) _mm_sfence();
}

#endif

}  // namespace

void SmoothEnlarger::Measure(int length, int targetLength, Axis& axis) {
  // Target pixel i samples the source at ((2i + 1) × length − targetLength) / (2 × targetLength),
  // a fraction kept exact in the smallest units that express all of them.
  const long long span = 2LL * targetLength;
  const long long unit =
      std::gcd(std::gcd(2LL * length, std::abs(static_cast<long long>(length) - targetLength)), span);
  const long long exact = span / unit;
  // Beyond this, the weights are rounded to it: the product of the two axes' denominators,
  // times 255, must leave room in 32 bits for the exact quotient below.
  constexpr long long kMaxDenominator = 2048;
  axis.denominator = static_cast<std::uint32_t>(std::min(exact, kMaxDenominator));
  axis.samples.resize(static_cast<std::size_t>(targetLength));
  for (int i = 0; i < targetLength; ++i) {
    const long long at = ((2LL * i + 1) * length - targetLength) / unit;  // in units of 1 / exact
    Sample& sample = axis.samples[static_cast<std::size_t>(i)];
    if (at <= 0 || at / exact >= length - 1) {
      sample.first = sample.next = at <= 0 ? 0 : length - 1;
      sample.weight = 0;
      continue;
    }
    sample.first = static_cast<int>(at / exact);
    sample.next = sample.first + 1;
    const long long weight = at % exact;
    sample.weight = static_cast<std::uint32_t>(
        exact == axis.denominator ? weight : (weight * kMaxDenominator + exact / 2) / exact);
  }
}

void SmoothEnlarger::EnlargeAnySize(const std::uint32_t* source, int width, int height, std::uint32_t* target,
                                    int targetWidth, int targetHeight) {
  Measure(width, targetWidth, columns_);
  Measure(height, targetHeight, rows_);
  const std::size_t planeSize = static_cast<std::size_t>(targetWidth) * height;
  red_.resize(planeSize);
  green_.resize(planeSize);
  blue_.resize(planeSize);

  const std::uint32_t across = columns_.denominator;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = source + static_cast<std::size_t>(y) * width;
    const std::size_t plane = static_cast<std::size_t>(y) * targetWidth;
    for (int x = 0; x < targetWidth; ++x) {
      const Sample& sample = columns_.samples[static_cast<std::size_t>(x)];
      const std::uint32_t first = row[sample.first], next = row[sample.next];
      const std::uint32_t firstWeight = across - sample.weight, nextWeight = sample.weight;
      red_[plane + x] = (first >> 16 & 0xFFu) * firstWeight + (next >> 16 & 0xFFu) * nextWeight;
      green_[plane + x] = (first >> 8 & 0xFFu) * firstWeight + (next >> 8 & 0xFFu) * nextWeight;
      blue_[plane + x] = (first & 0xFFu) * firstWeight + (next & 0xFFu) * nextWeight;
    }
  }

  // Each sum is at most 255 × divisor, and the divisor at most 2048², so sum + half fits in 32
  // bits. The division is a multiplication by a reciprocal rounded up, exact for every such sum:
  // with divisor ≤ 2^bits and shift = 8 + 2 × bits, the reciprocal's excess times the sum stays
  // below 2^shift.
  const std::uint32_t down = rows_.denominator;
  const std::uint32_t divisor = across * down;
  const std::uint32_t half = divisor / 2;
  int bits = 0;
  while ((1u << bits) < divisor) ++bits;
  const int shift = 8 + 2 * bits;
  const std::uint64_t reciprocal = ((std::uint64_t{1} << shift) + divisor - 1) / divisor;
  const auto quotient = [&](std::uint32_t sum) {
    return static_cast<std::uint32_t>((sum + half) * reciprocal >> shift);
  };
  for (int y = 0; y < targetHeight; ++y) {
    const Sample& sample = rows_.samples[static_cast<std::size_t>(y)];
    const std::uint32_t firstWeight = down - sample.weight, nextWeight = sample.weight;
    const std::size_t first = static_cast<std::size_t>(sample.first) * targetWidth;
    const std::size_t next = static_cast<std::size_t>(sample.next) * targetWidth;
    std::uint32_t* out = target + static_cast<std::size_t>(y) * targetWidth;
    for (int x = 0; x < targetWidth; ++x) {
      const std::uint32_t red = quotient(red_[first + x] * firstWeight + red_[next + x] * nextWeight);
      const std::uint32_t green = quotient(green_[first + x] * firstWeight + green_[next + x] * nextWeight);
      const std::uint32_t blue = quotient(blue_[first + x] * firstWeight + blue_[next + x] * nextWeight);
      out[x] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
  }
}

void SmoothEnlarger::Enlarge(const std::uint32_t* source, int width, int height, std::uint32_t* target,
                             int targetWidth, int targetHeight) {
  const bool fourTimes = TakesFourTimesPath(width, height, targetWidth, targetHeight);
#ifdef LUPINARA_AVX2
  if (fourTimes && instructions_ == Instructions::Best && HasAvx2()) {
    EnlargeFourTimesAvx2(source, width, height, target, mixedRow_);
    return;
  }
#endif
#ifdef LUPINARA_SSE2
  if (fourTimes) {
    EnlargeFourTimes(source, width, height, target, mixedRow_);
    return;
  }
#endif
  EnlargeAnySize(source, width, height, target, targetWidth, targetHeight);
}

}  // namespace framework::backend
