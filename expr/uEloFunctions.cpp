/*
 * Adds chess rating functions to the expression namespace; their names are usable once
 * RegisterEloFunctions has run. EloDiff turns a score fraction into a rating difference by table,
 * ArcEloDiff searches the same table backwards, and Rating combines both for a list of opponents.
 */
#include "expr/uEloFunctions.h"

#include <cmath>

#include "expr/uNamespace.h"

namespace {

using TArgs = std::vector<TVector>;

// Rating difference for the score fractions 0.00 .. 0.50.
const int EloTable[51] = {765, 677, 589, 538, 501, 470, 444, 422, 401, 383, 368, 351, 336, 322, 309, 296, 284,
                          273, 262, 251, 240, 230, 220, 211, 202, 193, 184, 175, 166, 158, 149, 141, 133, 125,
                          117, 110, 102, 95,  87,  80,  72,  65,  57,  50,  43,  36,  29,  21,  14,  7,   0};

// Rounds to whole percents and mirrors the table around 0.5: 0.75 gives 193 and 0.25 gives -193.
// The early returns keep the index within the table.
long double EloDiff(long double p) {
  if (!(p > 0)) return -765;  // NaN counts as no score
  if (p >= 1) return 765;
  const auto index = static_cast<int>(std::nearbyint(100 * p));
  if (p < 0.5L) return -EloTable[index];
  return EloTable[100 - index];
}

// Tries all 101 percent steps and keeps the closest; on a tie the lower score stays. For 200 the
// nearest entry is 202, which gives 0.76.
long double ArcEloDiff(long double d) {
  int best = 0;
  long double bestDistance = std::fabs(EloDiff(0) - d);
  for (int i = 1; i <= 100; ++i) {
    const long double distance = std::fabs(EloDiff(i / 100.0L) - d);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best / 100.0L;
}

void Rating(const TArgs& x, int, TVector& r) {
  const std::size_t n = x.size();
  if (n < 3) return;
  // An even count means a coefficient comes first; an odd count starts with the own rating.
  const bool hasCoefficient = n % 2 == 0;
  const std::size_t start = hasCoefficient ? 2 : 1;
  const long double coefficient = hasCoefficient ? First(x[0]) : 0;
  const long double yours = First(x[start - 1]);
  const std::size_t pairs = (n + 1) / 2 - 1;
  long double opponents = 0, results = 0;
  int k = 0;
  for (std::size_t p = 0; p < pairs; ++p) {
    const std::size_t i = start + 2 * p;
    if (i + 1 >= n) break;
    long double opponent = First(x[i]);
    // A pair without a positive rating is dropped together with its result.
    if (!(opponent > 0)) continue;
    // With an own rating of 2000, an opponent of 1500 counts as 1700.
    if (hasCoefficient && opponent < yours - 300) opponent = yours - 300;
    opponents += opponent;
    results += First(x[i + 1]);
    ++k;
  }
  if (k == 0) return;
  const long double a = static_cast<long double>(RoundToInt64(opponents / k));
  if (!hasCoefficient) {
    // Opponents 1800 and 2000 with results 1 and 0.5 give 1900 + 193 = 2093.
    r = Scalar(a + EloDiff(results / k));
    return;
  }
  // Expected points are rounded to two decimals. Coefficient 20, own 2000, opponent 1800 and
  // result 1 give (1 - 0.76) * 20 = 4.8.
  const long double expected = static_cast<long double>(RoundToInt64(ArcEloDiff(yours - a) * k * 100)) / 100;
  r = Scalar((results - expected) * static_cast<long double>(RoundToInt64(coefficient)));
}

}  // namespace

void RegisterEloFunctions() {
  const std::string group = "Chess";
  const std::string link = " https://en.wikipedia.org/wiki/Elo_rating_system";
  Register(group, "Elo",
           [](const TArgs& x, int, TVector& r) {
             const std::size_t n = x.size();
             if (n == 0) return;
             if (n == 1) {
               r = Scalar(EloDiff(First(x[0])));
               return;
             }
             long double s = 0;
             for (std::size_t i = 0; i + 1 < n; ++i) s += First(x[i]);
             r = Scalar((s + EloDiff(First(x[n - 1]))) / static_cast<long double>(n - 1));
           },
           "Probably Elo difference for result <0..1>." + link);
  Register(group, "ArcElo",
           [](const TArgs& x, int, TVector& r) {
             // Several arguments are summed; with none the difference is 0 and the result 0.5.
             long double d = 0;
             if (x.size() == 1) d = First(x[0]);
             else for (const TVector& v : x) d += First(v);
             r = Scalar(ArcEloDiff(d));
           },
           "Probably result <0..1> for Elo difference." + link);
  const std::string pairs =
      "([Coef.]; Your elo; 1st opponent elo; 1st opponent result; 2nd opponent elo; 2nd opponent result...) ";
  // The three names share one routine, so the argument count, not the name, decides which result
  // comes back.
  Register(group, "EloC", Rating, pairs + "Return elo difference (Coef.; Your elo; ...) or Elo performance." + link);
  Register(group, "EloDif", Rating, pairs + "Return elo difference (Coef.; Your elo; ...)." + link);
  Register(group, "EloPerfo", Rating, pairs + "Return Elo performance (Your elo; ...)." + link);
}
