// The input level meter under the volume slider: the peak of the captured
// sound after the volume, in dBFS from -60 to 0, with a peak hold and a clip
// mark at -1 dBFS.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>

#include "audio/uLevel.h"

class TLevelMeter : public QWidget {
  Q_OBJECT
 public:
  explicit TLevelMeter(QWidget* parent = nullptr);

  // A captured buffer: its peak counts into the next frame. Frames come at
  // most 25 times a second, and the meter repaints only when what it shows
  // moved by a pixel. The window calls this only while the meter is seen.
  void AddBuffer(const std::uint8_t* Data, std::uint32_t Size, int BitsPerSample);
  // Empty, as without a stream.
  void Reset();

  const TLevelMeterState& State() const { return FState; }
  // Frames taken since creation.
  std::uint64_t Frames() const { return FFrames; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  // The pixel column of a level inside the frame.
  int X(double Db) const;
  struct TShown {
    int Level = -1, Hold = -1;
    bool Clip = false;
    bool operator==(const TShown&) const = default;
  };
  TShown Picture() const;

  TLevelMeterState FState;
  QElapsedTimer FClock;
  TShown FShown;
  std::uint64_t FFrames = 0;
};
