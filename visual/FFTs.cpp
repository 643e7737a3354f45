#include "visual/FFTs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

const char* const SFFTPrimeFactorTooLarge =
    "Prime factor for FFT length too large. Change value for cMaxPrimeFactor in FFTs unit";

// Test hook: the transform exactly as the stages are written, without the
// cached tables and vector lanes of the fast path. Results are bit-identical.
void FFTStepwise(const TComplex* Input, TComplex* Output, int N);

namespace {

constexpr long double cTwoPi = 6.283185307179586477L;

constexpr float c3_1 = -1.5f;         // cos(2 pi/3) - 1
constexpr float c3_2 = 0.8660254f;    // sin(2 pi/3)
constexpr float c5_1 = -1.25f;        // (cos u5 + cos 2u5)/2 - 1
constexpr float c5_2 = 0.559017f;     // (cos u5 - cos 2u5)/2
constexpr float c5_3 = -0.95105654f;  // -sin u5
constexpr float c5_4 = -1.5388417f;   // -(sin u5 + sin 2u5)
constexpr float c5_5 = 0.36327127f;   // sin u5 - sin 2u5
constexpr float c8 = 0.70710677f;     // 1/sqrt 2

constexpr int cMaxHalf = (cMaxPrimeFactor + 1) / 2;

// ---------------------------------------------------------------------------
// Complex values over a lane type: float for one value, a vector of floats
// for several data indices of a stage at once. Both run the same formulas in
// the same order, so they give the same bits.

typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));
constexpr int cLanes = 4;

template <class T>
struct Cx {
  T Re, Im;
};

template <class T>
inline Cx<T> operator+(const Cx<T>& a, const Cx<T>& b) {
  return {a.Re + b.Re, a.Im + b.Im};
}
template <class T>
inline Cx<T> operator-(const Cx<T>& a, const Cx<T>& b) {
  return {a.Re - b.Re, a.Im - b.Im};
}
template <class T>
inline Cx<T> operator*(float x, const Cx<T>& a) {
  return {x * a.Re, x * a.Im};
}
// Product of a twiddle factor and a value.
template <class T>
inline Cx<T> Mul(T aRe, T aIm, const Cx<T>& b) {
  return {aRe * b.Re - aIm * b.Im, aIm * b.Re + aRe * b.Im};
}

// Products for the tables, at extended precision, rounded when stored.
inline TComplex MulWide(TComplex a, TComplex b) {
  const long double ar = a.Re, ai = a.Im, br = b.Re, bi = b.Im;
  return {static_cast<float>(ar * br - ai * bi), static_cast<float>(ai * br + ar * bi)};
}

inline Cx<float> Load1(const TComplex* p) { return {p->Re, p->Im}; }
inline void Store1(TComplex* p, const Cx<float>& c) { *p = {c.Re, c.Im}; }

// Lane shuffles: GCC takes a mask vector, clang a list of indices.
#if defined(__clang__)
#define SONAVI_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define SONAVI_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, v4i{i0, i1, i2, i3})
#endif

inline Cx<v4f> Load4(const TComplex* p) {
  v4f a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 2, sizeof b);
  return {SONAVI_SHUFFLE(a, b, 0, 2, 4, 6), SONAVI_SHUFFLE(a, b, 1, 3, 5, 7)};
}
inline void Store4(TComplex* p, const Cx<v4f>& c) {
  const v4f a = SONAVI_SHUFFLE(c.Re, c.Im, 0, 4, 1, 5);
  const v4f b = SONAVI_SHUFFLE(c.Re, c.Im, 2, 6, 3, 7);
  std::memcpy(p, &a, sizeof a);
  std::memcpy(p + 2, &b, sizeof b);
}
inline v4f LoadLanes(const float* p) {
  v4f a;
  std::memcpy(&a, p, sizeof a);
  return a;
}

// ---------------------------------------------------------------------------
// Short transforms.

template <class T>
inline void Kernel2(Cx<T>& z0, Cx<T>& z1) {
  const Cx<T> a = z0;
  z0 = a + z1;
  z1 = a - z1;
}

template <class T>
inline void Kernel3(Cx<T>& z0, Cx<T>& z1, Cx<T>& z2) {
  const Cx<T> t1 = z1 + z2;
  z0 = z0 + t1;
  const Cx<T> m1 = c3_1 * t1;
  const Cx<T> m2 = {c3_2 * (z1.Im - z2.Im), c3_2 * (z2.Re - z1.Re)};
  const Cx<T> s1 = z0 + m1;
  z1 = s1 + m2;
  z2 = s1 - m2;
}

template <class T>
inline void Kernel4(Cx<T>& z0, Cx<T>& z1, Cx<T>& z2, Cx<T>& z3) {
  const Cx<T> t1 = z0 + z2;
  const Cx<T> t2 = z1 + z3;
  const Cx<T> m2 = z0 - z2;
  const Cx<T> m3 = {z1.Im - z3.Im, z3.Re - z1.Re};
  z0 = t1 + t2;
  z2 = t1 - t2;
  z1 = m2 + m3;
  z3 = m2 - m3;
}

template <class T>
inline void Kernel5(Cx<T>& z0, Cx<T>& z1, Cx<T>& z2, Cx<T>& z3, Cx<T>& z4) {
  const Cx<T> t1 = z1 + z4;
  const Cx<T> t2 = z2 + z3;
  const Cx<T> t3 = z1 - z4;
  const Cx<T> t4 = z3 - z2;
  const Cx<T> t5 = t1 + t2;
  z0 = z0 + t5;
  const Cx<T> m1 = c5_1 * t5;
  const Cx<T> m2 = c5_2 * (t1 - t2);
  const Cx<T> m3 = {-c5_3 * (t3.Im + t4.Im), c5_3 * (t3.Re + t4.Re)};
  const Cx<T> m4 = {-c5_4 * t4.Im, c5_4 * t4.Re};
  const Cx<T> m5 = {-c5_5 * t3.Im, c5_5 * t3.Re};
  const Cx<T> s3 = m3 - m4;
  const Cx<T> s5 = m3 + m5;
  const Cx<T> s1 = z0 + m1;
  const Cx<T> s2 = s1 + m2;
  const Cx<T> s4 = s1 - m2;
  z1 = s2 + s3;
  z2 = s4 + s5;
  z3 = s4 - s5;
  z4 = s2 - s3;
}

// Two radix-4 transforms joined by the three fixed rotations.
template <class T>
inline void Kernel8(Cx<T>* z) {
  Cx<T> a0 = z[0], a1 = z[2], a2 = z[4], a3 = z[6];
  Cx<T> b0 = z[1], b1 = z[3], b2 = z[5], b3 = z[7];
  Kernel4(a0, a1, a2, a3);
  Kernel4(b0, b1, b2, b3);
  b1 = {c8 * (b1.Re + b1.Im), c8 * (b1.Im - b1.Re)};
  b2 = {b2.Im, -b2.Re};
  b3 = {c8 * (b3.Im - b3.Re), -c8 * (b3.Re + b3.Im)};
  z[0] = a0 + b0;
  z[4] = a0 - b0;
  z[1] = a1 + b1;
  z[5] = a1 - b1;
  z[2] = a2 + b2;
  z[6] = a2 - b2;
  z[3] = a3 + b3;
  z[7] = a3 - b3;
}

// Prime-factor combination of two radix-5 transforms: no twiddles between.
template <class T>
inline void Kernel10(Cx<T>* z) {
  Cx<T> a0 = z[0], a1 = z[2], a2 = z[4], a3 = z[6], a4 = z[8];
  Cx<T> b0 = z[5], b1 = z[7], b2 = z[9], b3 = z[1], b4 = z[3];
  Kernel5(a0, a1, a2, a3, a4);
  Kernel5(b0, b1, b2, b3, b4);
  z[0] = a0 + b0;
  z[5] = a0 - b0;
  z[6] = a1 + b1;
  z[1] = a1 - b1;
  z[2] = a2 + b2;
  z[7] = a2 - b2;
  z[8] = a3 + b3;
  z[3] = a3 - b3;
  z[4] = a4 + b4;
  z[9] = a4 - b4;
}

// Direct short transform of any odd length R (or 1) from the radix's table
// trig[k] = exp(-2 pi i k/R), pairing z[j] with z[R-j].
template <class T>
inline void KernelOdd(Cx<T>* z, int R, const TComplex* trig, Cx<T>* v, Cx<T>* w) {
  const int h = (R + 1) / 2;
  for (int j = 1; j < h; ++j) {
    v[j] = {z[j].Re + z[R - j].Re, z[j].Im - z[R - j].Im};
    w[j] = {z[j].Re - z[R - j].Re, z[j].Im + z[R - j].Im};
  }
  const Cx<T> z0 = z[0];
  for (int j = 1; j < h; ++j) {
    Cx<T> lo = z0, hi = z0;
    int k = j;
    for (int i = 1; i < h; ++i) {
      const float c = trig[k].Re, s = trig[k].Im;
      const T rere = c * v[i].Re;
      const T imim = s * v[i].Im;
      const T reim = c * w[i].Im;
      const T imre = s * w[i].Re;
      hi.Re += rere + imim;
      hi.Im += reim - imre;
      lo.Re += rere - imim;
      lo.Im += reim + imre;
      k += j;
      if (k >= R) k -= R;
    }
    z[j] = lo;
    z[R - j] = hi;
  }
  for (int j = 1; j < h; ++j) {
    z[0].Re += v[j].Re;
    z[0].Im += w[j].Im;
  }
}

// RC is the radix for the hand-written kernels and for common primes of the
// generic one, 0 for any other generic radix.
constexpr bool UsesTrig(int RC) {
  return RC != 2 && RC != 3 && RC != 4 && RC != 5 && RC != 8 && RC != 10;
}

template <int RC, class T>
inline void ApplyKernel(Cx<T>* z, int R, const TComplex* trig, Cx<T>* v, Cx<T>* w) {
  if constexpr (RC == 2) {
    Kernel2(z[0], z[1]);
  } else if constexpr (RC == 3) {
    Kernel3(z[0], z[1], z[2]);
  } else if constexpr (RC == 4) {
    Kernel4(z[0], z[1], z[2], z[3]);
  } else if constexpr (RC == 5) {
    Kernel5(z[0], z[1], z[2], z[3], z[4]);
  } else if constexpr (RC == 8) {
    Kernel8(z);
  } else if constexpr (RC == 10) {
    Kernel10(z);
  } else {
    KernelOdd(z, RC > 0 ? RC : R, trig, v, w);  // a constant radix unrolls
  }
}

// ---------------------------------------------------------------------------
// Factorisation, stage tables and permutation.

struct TStages {
  int F = 0;
  int f[cMaxFactorCount + 1] = {};       // f[1..F]
  int sofar[cMaxFactorCount + 1] = {};   // sofar[1..F]
  int remain[cMaxFactorCount + 2] = {};  // remain[0..F]
};

TFFTFactors Factorize(int N) {
  TFFTFactors r;
  if (N < 0) throw std::invalid_argument("FFT length must not be negative");
  if (N == 0) return r;
  if (N == 1) {
    r.Count = 1;
    r.Factor[0] = 1;
    return r;
  }
  // Hand-written radices, largest first, each as often as it divides.
  static constexpr int cRadices[] = {10, 8, 5, 4, 3, 2};
  int n = N;
  for (int radix : cRadices) {
    if (n <= 1) break;
    while (n % radix == 0) {
      n /= radix;
      r.Factor[r.Count++] = radix;
    }
  }
  // A trailing 2 after an 8 is better done as 4 * 4.
  if (r.Count > 0 && r.Factor[r.Count - 1] == 2) {
    for (int i = r.Count - 2; i >= 0; --i) {
      if (r.Factor[i] == 8) {
        r.Factor[i] = 4;
        r.Factor[r.Count - 1] = 4;
        break;
      }
    }
  }
  // Remaining primes for the generic kernel.
  if (n > 1) {
    const int limit = static_cast<int>(std::sqrt(static_cast<double>(n)));
    for (int k = 2; k <= limit; ++k) {
      while (n % k == 0) {
        n /= k;
        r.Factor[r.Count++] = k;
      }
    }
    if (n > 1) r.Factor[r.Count++] = n;
  }
  std::reverse(r.Factor.begin(), r.Factor.begin() + r.Count);
  if (r.Factor[0] > cMaxPrimeFactor) throw EFFTError(SFFTPrimeFactorTooLarge);
  return r;
}

TStages MakeStages(int N, const TFFTFactors& factors) {
  TStages s;
  s.F = factors.Count;
  for (int i = 1; i <= s.F; ++i) s.f[i] = factors.Factor[i - 1];
  s.sofar[1] = 1;
  s.remain[0] = N;
  s.remain[1] = N / s.f[1];
  for (int i = 2; i <= s.F; ++i) {
    s.sofar[i] = s.sofar[i - 1] * s.f[i - 1];
    s.remain[i] = s.remain[i - 1] / s.f[i];
  }
  return s;
}

// Mixed-radix digit reversal from in to out (distinct arrays).
void Permute(const TComplex* in, TComplex* out, int N, const TStages& s) {
  int c[cMaxFactorCount + 2] = {};
  std::size_t k = 0;
  const std::size_t step = static_cast<std::size_t>(s.remain[1]);
  const int f1 = s.f[1];
  for (int i = 0; i < N - 1; ++i) {
    out[i] = in[k];
    k += step;
    if (++c[1] >= f1) {
      int j = 1;
      while (c[j] >= s.f[j]) {
        c[j] = 0;
        k = k - static_cast<std::size_t>(s.remain[j - 1]) + static_cast<std::size_t>(s.remain[j + 1]);
        ++j;
        ++c[j];
      }
    }
  }
  out[N - 1] = in[N - 1];
}

// Table of the radix: trig[t] = exp(-2 pi i t/R) by recurrence from t = 1.
void MakeTrig(int R, TComplex* trig) {
  const double angle = static_cast<double>(cTwoPi / R);
  trig[0] = {1.0f, 0.0f};
  trig[1] = {static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle))};
  for (int t = 2; t < R; ++t) trig[t] = MulWide(trig[1], trig[t - 1]);
}

// Rotation of one data index to the next in a stage.
TComplex StageRotation(int S, int R) {
  const double omega = static_cast<double>(cTwoPi / (static_cast<long double>(S) * R));
  return {static_cast<float>(std::cos(omega)), static_cast<float>(-std::sin(omega))};
}

// ---------------------------------------------------------------------------
// The stages as written: data index outer, groups inner, twiddles of each
// data index built on the fly. Used when the tables are busy or too small.

void StageStepwise(TComplex* x, int S, int R, int G) {
  TComplex trig[cMaxPrimeFactor];
  TComplex twiddle[cMaxPrimeFactor];
  Cx<float> z[cMaxPrimeFactor];
  Cx<float> v[cMaxHalf], w[cMaxHalf];
  MakeTrig(R, trig);
  const TComplex rot = StageRotation(S, R);
  TComplex tw = {1.0f, 0.0f};
  const std::size_t span = static_cast<std::size_t>(S) * R;
  for (int d = 0; d < S; ++d) {
    if (S > 1) {
      twiddle[0] = {1.0f, 0.0f};
      twiddle[1] = tw;
      for (int t = 2; t < R; ++t) twiddle[t] = MulWide(tw, twiddle[t - 1]);
      tw = MulWide(rot, tw);
    }
    for (int g = 0; g < G; ++g) {
      TComplex* p = x + d + g * span;
      z[0] = Load1(p);
      for (int t = 1; t < R; ++t) {
        const Cx<float> a = Load1(p + static_cast<std::size_t>(t) * S);
        z[t] = (S > 1 && d > 0) ? Mul(twiddle[t].Re, twiddle[t].Im, a) : a;
      }
      switch (R) {
        case 2: ApplyKernel<2>(z, R, trig, v, w); break;
        case 3: ApplyKernel<3>(z, R, trig, v, w); break;
        case 4: ApplyKernel<4>(z, R, trig, v, w); break;
        case 5: ApplyKernel<5>(z, R, trig, v, w); break;
        case 8: ApplyKernel<8>(z, R, trig, v, w); break;
        case 10: ApplyKernel<10>(z, R, trig, v, w); break;
        default: ApplyKernel<0>(z, R, trig, v, w); break;
      }
      for (int t = 0; t < R; ++t) Store1(p + static_cast<std::size_t>(t) * S, z[t]);
    }
  }
}

// ---------------------------------------------------------------------------
// Fast path: the same stages with every twiddle taken from a table that was
// built once per length by the same recurrences, groups outer and data
// indices inner (the butterflies of a stage are independent), several data
// indices per vector.

constexpr int cTableSize = 32768;  // twiddles of all stages: N - 1 in all

struct TPlan {
  int N = 0;
  TStages Stages;
  int Offset[cMaxFactorCount + 1] = {};  // of stage i in the twiddle table
};

TPlan gPlan;
alignas(64) float gTwRe[cTableSize];
alignas(64) float gTwIm[cTableSize];
std::atomic_flag gTablesBusy = ATOMIC_FLAG_INIT;

// Twiddle t (1 .. R-1) of data index d in stage i sits at
// Offset[i] + (t - 1)*S + d, so the data indices of one t are contiguous.
bool PreparePlan(int N, const TStages& s) {
  if (gPlan.N == N) return true;
  long total = 0;
  for (int i = 1; i <= s.F; ++i) total += static_cast<long>(s.f[i] - 1) * s.sofar[i];
  if (total > cTableSize) return false;
  gPlan.N = 0;
  int offset = 0;
  for (int i = 1; i <= s.F; ++i) {
    const int S = s.sofar[i], R = s.f[i];
    gPlan.Offset[i] = offset;
    if (S > 1) {
      const TComplex rot = StageRotation(S, R);
      TComplex tw = {1.0f, 0.0f};
      for (int d = 0; d < S; ++d) {
        TComplex twiddle = tw;
        for (int t = 1; t < R; ++t) {
          if (t > 1) twiddle = MulWide(tw, twiddle);
          gTwRe[offset + (t - 1) * S + d] = twiddle.Re;
          gTwIm[offset + (t - 1) * S + d] = twiddle.Im;
        }
        tw = MulWide(rot, tw);
      }
    }
    offset += (R - 1) * S;
  }
  gPlan.Stages = s;
  gPlan.N = N;
  return true;
}

// Stages after the first (S > 1), in place.
template <int RC>
void StageFast(TComplex* x, int R, int S, int G, const float* twRe, const float* twIm) {
  constexpr int cSize = RC > 0 ? RC : cMaxPrimeFactor;
  constexpr int cHalf = RC > 0 ? (RC + 1) / 2 : cMaxHalf;
  const int r = RC > 0 ? RC : R;
  TComplex trig[RC > 0 ? RC : cMaxPrimeFactor];
  if constexpr (UsesTrig(RC)) MakeTrig(r, trig);
  Cx<float> z[cSize], v[cHalf], w[cHalf];
  Cx<v4f> zv[cSize], vv[cHalf], wv[cHalf];
  const std::size_t span = static_cast<std::size_t>(S) * r;
  // Lane 0 of the first block is data index 0, which takes no twiddles.
  const v4i firstLane = {-1, 0, 0, 0};
  for (int g = 0; g < G; ++g) {
    TComplex* blk = x + g * span;
    int d = 0;
    for (; d + cLanes <= S; d += cLanes) {
      TComplex* p = blk + d;
      zv[0] = Load4(p);
      for (int t = 1; t < r; ++t) {
        const std::size_t at = static_cast<std::size_t>(t - 1) * S + d;
        const Cx<v4f> a = Load4(p + static_cast<std::size_t>(t) * S);
        zv[t] = Mul(LoadLanes(twRe + at), LoadLanes(twIm + at), a);
        if (d == 0) zv[t] = {firstLane ? a.Re : zv[t].Re, firstLane ? a.Im : zv[t].Im};
      }
      ApplyKernel<RC>(zv, r, trig, vv, wv);
      for (int t = 0; t < r; ++t) Store4(p + static_cast<std::size_t>(t) * S, zv[t]);
    }
    for (; d < S; ++d) {
      TComplex* p = blk + d;
      z[0] = Load1(p);
      for (int t = 1; t < r; ++t) {
        const Cx<float> a = Load1(p + static_cast<std::size_t>(t) * S);
        const std::size_t at = static_cast<std::size_t>(t - 1) * S + d;
        z[t] = d == 0 ? a : Mul(twRe[at], twIm[at], a);
      }
      ApplyKernel<RC>(z, r, trig, v, w);
      for (int t = 0; t < r; ++t) Store1(p + static_cast<std::size_t>(t) * S, z[t]);
    }
  }
}

// The first stage (S = 1, no twiddles) fused with the digit reversal: group g
// gathers Input[k + t*remain[1]], t = 0 .. R-1, where k follows the digits
// 2 .. F of g exactly as the permutation's counters do, and writes
// Output[g*R + t]. When the last digit runs in steps of the lane count, the
// lanes are groups that differ only in that digit: their inputs are adjacent.
template <int RC>
void FirstStageFast(const TComplex* in, TComplex* out, int R, const TStages& s) {
  constexpr int cSize = RC > 0 ? RC : cMaxPrimeFactor;
  constexpr int cHalf = RC > 0 ? (RC + 1) / 2 : cMaxHalf;
  const int r = RC > 0 ? RC : R;
  TComplex trig[RC > 0 ? RC : cMaxPrimeFactor];
  if constexpr (UsesTrig(RC)) MakeTrig(r, trig);
  const int F = s.F;
  const std::size_t step = static_cast<std::size_t>(s.remain[1]);
  int c[cMaxFactorCount + 2] = {};
  std::size_t k = 0;
  // Next group: digit 2 counts up, carrying into the higher digits below last.
  const auto advance = [&](int last) {
    if (F < 2) return;
    int j = 2;
    k += static_cast<std::size_t>(s.remain[2]);
    ++c[2];
    while (j < last && c[j] >= s.f[j]) {
      c[j] = 0;
      k = k - static_cast<std::size_t>(s.remain[j - 1]) + static_cast<std::size_t>(s.remain[j + 1]);
      ++j;
      ++c[j];
    }
  };
  Cx<float> z[cSize], v[cHalf], w[cHalf];
  if (F >= 2 && s.f[F] >= cLanes) {
    Cx<v4f> zv[cSize], vv[cHalf], wv[cHalf];
    const std::size_t laneStride = static_cast<std::size_t>(s.sofar[F]);
    const int groups = s.remain[1] / s.f[F];  // per value of the last digit
    for (int h = 0; h < groups; ++h) {
      int m = 0;
      for (; m + cLanes <= s.f[F]; m += cLanes) {
        const TComplex* p = in + k + m;
        for (int t = 0; t < r; ++t) zv[t] = Load4(p + static_cast<std::size_t>(t) * step);
        ApplyKernel<RC>(zv, r, trig, vv, wv);
        TComplex* o = out + static_cast<std::size_t>(h) * r + m * laneStride;
        for (int t = 0; t < r; ++t)
          for (int l = 0; l < cLanes; ++l) o[l * laneStride + t] = {zv[t].Re[l], zv[t].Im[l]};
      }
      for (; m < s.f[F]; ++m) {
        const TComplex* p = in + k + m;
        for (int t = 0; t < r; ++t) z[t] = Load1(p + static_cast<std::size_t>(t) * step);
        ApplyKernel<RC>(z, r, trig, v, w);
        TComplex* o = out + static_cast<std::size_t>(h) * r + m * laneStride;
        for (int t = 0; t < r; ++t) Store1(o + t, z[t]);
      }
      advance(F - 1);
    }
    return;
  }
  const int G = s.remain[1];
  for (int g = 0; g < G; ++g) {
    const TComplex* p = in + k;
    for (int t = 0; t < r; ++t) z[t] = Load1(p + static_cast<std::size_t>(t) * step);
    ApplyKernel<RC>(z, r, trig, v, w);
    TComplex* o = out + static_cast<std::size_t>(g) * r;
    for (int t = 0; t < r; ++t) Store1(o + t, z[t]);
    advance(F);
  }
}

template <int RC>
void RunStage(const TComplex* in, TComplex* x, int i, const TPlan& plan) {
  const TStages& s = plan.Stages;
  if (i == 1)
    FirstStageFast<RC>(in, x, s.f[1], s);
  else
    StageFast<RC>(x, s.f[i], s.sofar[i], s.remain[i], gTwRe + plan.Offset[i], gTwIm + plan.Offset[i]);
}

void RunStagesFast(const TComplex* in, TComplex* x, const TPlan& plan) {
  const TStages& s = plan.Stages;
  for (int i = 1; i <= s.F; ++i) {
    switch (s.f[i]) {
      case 1: x[0] = in[0]; break;
      case 2: RunStage<2>(in, x, i, plan); break;
      case 3: RunStage<3>(in, x, i, plan); break;
      case 4: RunStage<4>(in, x, i, plan); break;
      case 5: RunStage<5>(in, x, i, plan); break;
      case 8: RunStage<8>(in, x, i, plan); break;
      case 10: RunStage<10>(in, x, i, plan); break;
      case 7: RunStage<7>(in, x, i, plan); break;
      case 11: RunStage<11>(in, x, i, plan); break;
      case 13: RunStage<13>(in, x, i, plan); break;
      default: RunStage<0>(in, x, i, plan); break;
    }
  }
}

bool Overlap(const TComplex* a, const TComplex* b, int N) {
  return a < b + N && b < a + N;
}

// Builds the permuted sequence in Output; through a temporary copy when the
// arrays overlap.
void PermuteInto(const TComplex* Input, TComplex* Output, int N, const TStages& s) {
  if (Overlap(Input, Output, N)) {
    auto temp = std::make_unique<TComplex[]>(static_cast<std::size_t>(N));
    Permute(Input, temp.get(), N, s);
    std::copy(temp.get(), temp.get() + N, Output);
  } else {
    Permute(Input, Output, N, s);
  }
}

class TTablesLock {
 public:
  TTablesLock() : owned_(!gTablesBusy.test_and_set(std::memory_order_acquire)) {}
  ~TTablesLock() {
    if (owned_) gTablesBusy.clear(std::memory_order_release);
  }
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;
  bool Owned() const { return owned_; }

 private:
  bool owned_;
};

}  // namespace

TFFTFactors FFTFactors(int N) { return Factorize(N); }

void FFTStepwise(const TComplex* Input, TComplex* Output, int N) {
  const TFFTFactors factors = Factorize(N);
  if (N == 0) return;
  const TStages s = MakeStages(N, factors);
  PermuteInto(Input, Output, N, s);
  for (int i = 1; i <= s.F; ++i) StageStepwise(Output, s.sofar[i], s.f[i], s.remain[i]);
}

void FFT(const TComplex* Input, TComplex* Output, int N) {
  const TFFTFactors factors = Factorize(N);
  if (N == 0) return;
  const TStages s = MakeStages(N, factors);
  // The tables serve one caller at a time; another thread at the same moment
  // takes the stepwise path, which needs no shared state.
  TTablesLock lock;
  if (lock.Owned() && PreparePlan(N, s)) {
    if (Overlap(Input, Output, N)) {
      const std::vector<TComplex> copy(Input, Input + N);
      RunStagesFast(copy.data(), Output, gPlan);
    } else {
      RunStagesFast(Input, Output, gPlan);
    }
    return;
  }
  PermuteInto(Input, Output, N, s);
  for (int i = 1; i <= s.F; ++i) StageStepwise(Output, s.sofar[i], s.f[i], s.remain[i]);
}
