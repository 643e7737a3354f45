#include "audio/uSamplePath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

inline int16_t Load16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

void ApplyVolume(uint8_t* data, size_t size, int bitsPerSample, int32_t volume) {
  if (volume == 100) return;
  if (bitsPerSample == 16) {
    for (size_t i = 0; i + 1 < size; i += 2) {
      const int32_t v = std::clamp<int32_t>(Load16(data + i) * volume / 100, -32768, 32767);
      Store16(data + i, v);
    }
  } else {
    for (size_t i = 0; i < size; ++i) {
      const int32_t v = std::clamp<int32_t>((data[i] - 128) * volume / 100, -128, 127);
      data[i] = static_cast<uint8_t>(v + 128);
    }
  }
}

bool AboveThreshold(const uint8_t* data, size_t size, int bitsPerSample, int32_t threshold) {
  if (bitsPerSample == 16) {
    for (size_t i = 0; i + 1 < size; i += 2) {
      const int32_t s = Load16(data + i);
      if ((s < 0 ? -s : s) > threshold) return true;
    }
    return false;
  }
  const int32_t t = threshold / 256;
  for (size_t i = 0; i < size; ++i) {
    const int32_t s = data[i] - 128;
    if ((s < 0 ? -s : s) > t) return true;
  }
  return false;
}

bool TDelayLine::Grow(size_t needed) {
  if (needed <= capacity_) return true;
  const size_t cap = std::bit_ceil(std::max<size_t>(needed, 8));
  std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[cap]);
  if (!ring) return false;
  // Keep the waiting bytes at their running-count positions in the new ring.
  for (uint64_t s = storedR_; s < storedW_; ++s) ring[s & (cap - 1)] = ring_[s & (capacity_ - 1)];
  ring_ = std::move(ring);
  capacity_ = cap;
  return true;
}

void TDelayLine::Enter(const uint8_t* data, size_t n, bool store) {
  if (n == 0) return;
  const uint64_t start = w_;
  w_ += n;
  if (store && Grow(static_cast<size_t>(storedW_ - storedR_) + n)) {
    const size_t mask = capacity_ - 1;
    size_t at = static_cast<size_t>(storedW_ & mask);
    const size_t first = std::min(n, capacity_ - at);
    std::memcpy(ring_.get() + at, data, first);
    std::memcpy(ring_.get(), data + first, n - first);
    storedW_ += n;
    return;
  }
  // Not stored (another output mode, or no memory for it): silence later.
  if (!gaps_.empty() && gaps_.back().second == start)
    gaps_.back().second = w_;
  else
    gaps_.emplace_back(start, w_);
}

bool TDelayLine::Take(uint8_t* out, size_t size, uint8_t silence) {
  if (r_ + size > w_) return false;
  const uint64_t end = r_ + size;
  while (r_ < end) {
    while (!gaps_.empty() && gaps_.front().second <= r_) gaps_.pop_front();
    size_t k;
    if (!gaps_.empty() && gaps_.front().first <= r_) {
      k = static_cast<size_t>(std::min(end, gaps_.front().second) - r_);
      std::memset(out, silence, k);
    } else {
      const uint64_t limit = gaps_.empty() ? end : std::min(end, gaps_.front().first);
      k = static_cast<size_t>(limit - r_);
      const size_t mask = capacity_ - 1;
      const size_t at = static_cast<size_t>(storedR_ & mask);
      const size_t first = std::min(k, capacity_ - at);
      std::memcpy(out, ring_.get() + at, first);
      std::memcpy(out + first, ring_.get(), k - first);
      storedR_ += k;
    }
    out += k;
    r_ += k;
  }
  return true;
}

bool TDelayLine::TakeStretched(uint8_t* out, size_t size, size_t consume, int bits, int channels) {
  if (bits != 8 && bits != 16) return false;
  const size_t width = bits == 16 ? 2 : 1;
  const size_t frame = width * static_cast<size_t>(std::max(channels, 1));
  const size_t inFrames = consume / frame, outFrames = size / frame;
  if (consume % frame != 0 || size % frame != 0 || inFrames == 0 || outFrames == 0 || r_ + consume > w_ ||
      !AllStored())
    return false;
  // The frame after the stretch, where there is one, so that the last
  // output frames lead into it.
  const size_t have = r_ + consume + frame <= w_ ? inFrames + 1 : inFrames;
  scratch_.resize(have * frame);
  CopyOut(0, scratch_.data(), scratch_.size());
  const auto value = [&](size_t f, size_t c) -> int32_t {
    const uint8_t* p = scratch_.data() + f * frame + c * width;
    return width == 2 ? Load16(p) : p[0] - 128;
  };
  for (size_t i = 0; i < outFrames; ++i) {
    // Output frame i sits at i * in / out input frames.
    const uint64_t num = static_cast<uint64_t>(i) * inFrames;
    const size_t f = static_cast<size_t>(num / outFrames);
    const size_t g = std::min(f + 1, have - 1);
    const double t = static_cast<double>(num % outFrames) / static_cast<double>(outFrames);
    for (size_t c = 0; c < frame / width; ++c) {
      const int32_t a = value(f, c), b = value(g, c);
      const auto v = a + static_cast<int32_t>(std::lround((b - a) * t));
      uint8_t* q = out + i * frame + c * width;
      if (width == 2)
        Store16(q, v);
      else
        q[0] = static_cast<uint8_t>(v + 128);
    }
  }
  Drop(consume);
  return true;
}

void TDelayLine::Reset() {
  r_ = w_;
  storedR_ = storedW_;
  gaps_.clear();
}

void TDelayLine::Drop(uint64_t n) {
  const uint64_t end = r_ + std::min(n, Waiting());
  while (r_ < end) {
    while (!gaps_.empty() && gaps_.front().second <= r_) gaps_.pop_front();
    uint64_t k;
    if (!gaps_.empty() && gaps_.front().first <= r_) {
      k = std::min(end, gaps_.front().second) - r_;
    } else {
      k = (gaps_.empty() ? end : std::min(end, gaps_.front().first)) - r_;
      storedR_ += k;
    }
    r_ += k;
  }
}

bool TDelayLine::AllStored() {
  while (!gaps_.empty() && gaps_.front().second <= r_) gaps_.pop_front();
  return gaps_.empty();
}

void TDelayLine::CopyOut(uint64_t offset, uint8_t* out, size_t n) const {
  const size_t mask = capacity_ - 1;
  for (size_t i = 0; i < n; ++i) out[i] = ring_[static_cast<size_t>(storedR_ + offset + i) & mask];
}

void TDelayLine::CopyIn(uint64_t offset, const uint8_t* in, size_t n) {
  const size_t mask = capacity_ - 1;
  for (size_t i = 0; i < n; ++i) ring_[static_cast<size_t>(storedR_ + offset + i) & mask] = in[i];
}

void TDelayLine::Clear() {
  w_ = r_ = storedW_ = storedR_ = 0;
  gaps_.clear();
  ring_.reset();
  capacity_ = 0;
}

void TSamplePath::FillOutput(uint8_t* block, size_t size, TOutMode mode, int bitsPerSample,
                             uint32_t samplesPerSec) {
  const uint8_t silence = bitsPerSample == 8 ? 128 : 0;
  switch (mode) {
    case omDisabled:
      std::memset(block, 0, size);
      break;
    case omFrequency:
      FillTone(block, size, bitsPerSample, samplesPerSec);
      break;
    case omAsInput:
      if (!Backlog.Take(block, size, silence)) std::memset(block, silence, size);
      break;
  }
}

void TSamplePath::FillTone(uint8_t* block, size_t size, int bitsPerSample, uint32_t samplesPerSec) {
  const size_t b = static_cast<size_t>((bitsPerSample + 7) / 8);
  const size_t m = size / b;
  const long double twoPi = 2.0L * 3.14159265358979323846264338327950288L;
  const long double rate = samplesPerSec == 0 ? 1.0L : static_cast<long double>(samplesPerSec);
  for (size_t k = 0; k < m; ++k) {
    const long double phase = twoPi * ToneFrequency * static_cast<long double>(ToneIndex) / rate;
    if (b == 2) {
      const auto v = static_cast<int32_t>(std::nearbyintl(std::sin(phase) * 32767.0L));
      Store16(block + 2 * k, v);
    } else {
      const auto h = static_cast<int32_t>(std::nearbyintl(std::sin(phase) * 32768.0L));
      block[k] = static_cast<uint8_t>(h * 127 / 32768 + 128);
    }
    // The counter wraps like a 32-bit register.
    ToneIndex = static_cast<int32_t>(static_cast<uint32_t>(ToneIndex) + 1u);
  }
  // An odd 16-bit block's last byte gets no tone value: leave it silent.
  if (m * b < size) std::memset(block + m * b, 0, size - m * b);
}

bool TSamplePath::WriteGate(const uint8_t* data, size_t size, int bitsPerSample) {
  if (AboveThreshold(data, size, bitsPerSample, Threshold)) {
    HoldCount = HoldBuffers;
    return true;
  }
  if (HoldCount > 0) {
    --HoldCount;
    return true;
  }
  return false;
}

int64_t DelayEstimate(uint32_t outBufferSize, int32_t outQueued, uint64_t waiting, uint32_t avgBytesPerSec) {
  if (avgBytesPerSec == 0) return 0;
  const int64_t s = outBufferSize;
  const int64_t n = 1000 * int64_t{outQueued} * s + 500 * s + 1000 * (static_cast<int64_t>(waiting) + s);
  const int64_t a = avgBytesPerSec;
  // Half away from zero.
  return n >= 0 ? (2 * n + a) / (2 * a) : -((-2 * n + a) / (2 * a));
}
