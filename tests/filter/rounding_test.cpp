// The dithered rounding's paths for wider vector instructions give the same
// integers and the same clipped count as the base path, for every width,
// length (the steps of 8 and the tails after them) and place in the stream.
#include "convert/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using convert::rounding::Level;

// Doubles that reach every branch of the rounding: values spread over the
// range libsoxr gives (to 2.55 times full scale, so some clip), the exact
// half steps where rounding turns, the last steps before clipping on both
// sides, and zeros.
std::vector<double> Samples(std::size_t n, int bytes, std::uint32_t seed) {
  const double scale = bytes == 3 ? 8388608.0 : 32768.0;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> wide(-2.6, 2.6);
  std::uniform_real_distribution<double> inside(-1.0, 1.0);
  std::uniform_int_distribution<int> steps(-static_cast<int>(scale), static_cast<int>(scale) - 1);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 6) {
      case 0:
        y[i] = wide(random);
        break;
      case 1:
        y[i] = inside(random);
        break;
      case 2:
        y[i] = (steps(random) + 0.5) / scale;
        break;
      case 3:
        y[i] = (scale - 1 + (random() % 3)) / scale;
        break;
      case 4:
        y[i] = -(scale + (random() % 3)) / scale;
        break;
      default:
        y[i] = 0.0;
    }
  }
  return y;
}

struct Path {
  Level level;
  const char* name;
};

TEST(DitheredRounding, EveryPathGivesTheBasePathsIntegers) {
  const Path wider[] = {{Level::kAvx2, "AVX2"}, {Level::kAvx512, "AVX-512"}};
  std::vector<Path> paths;
  for (const Path& p : wider) {
    if (convert::rounding::Available(p.level)) paths.push_back(p);
  }
  if (paths.empty()) GTEST_SKIP() << "this processor has no wider path than the base one";

  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 1000, 16389};
  // From the stream's start, and across the 2^32 at which the index wraps.
  const std::uint32_t starts[] = {0u, 12345u, 0xFFFFFF00u};
  for (const int bytes : {2, 3}) {
    for (const std::size_t n : lengths) {
      for (const std::uint32_t start : starts) {
        const std::vector<double> y = Samples(n, bytes, static_cast<std::uint32_t>(n * 31 + start + bytes));
        std::vector<std::int32_t> base(n + 1, 0x5A5A5A5A);
        const std::int64_t base_clipped =
            convert::rounding::Dithered(Level::kBase, bytes, y.data(), n, base.data(), start);
        EXPECT_EQ(base[n], 0x5A5A5A5A) << "wrote past the end";
        for (const Path& p : paths) {
          std::vector<std::int32_t> q(n + 1, 0x5A5A5A5A);
          const std::int64_t clipped = convert::rounding::Dithered(p.level, bytes, y.data(), n, q.data(), start);
          const std::string where = std::string(p.name) + ", " + std::to_string(bytes) + " bytes, " +
                                    std::to_string(n) + " samples from " + std::to_string(start);
          EXPECT_EQ(clipped, base_clipped) << where;
          EXPECT_EQ(q, base) << where;
        }
      }
    }
  }
  // The table reaches what it is there for: clipping, and both signs.
  const std::vector<double> y = Samples(16389, 3, 1);
  std::vector<std::int32_t> q(y.size());
  EXPECT_GT(convert::rounding::Dithered(Level::kBase, 3, y.data(), y.size(), q.data(), 0), 0);
}

TEST(DitheredRounding, TheWidestPathIsAvailable) {
  EXPECT_TRUE(convert::rounding::Available(convert::rounding::Widest()));
  EXPECT_TRUE(convert::rounding::Available(Level::kBase));
}

}  // namespace
