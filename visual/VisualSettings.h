// What the visualization window shows. The main window stores these under
// "Graph" in its settings callback (RWGraphOptions); its buffer handlers read
// Source to decide which buffers to hand over.
#pragma once

#include <cstdint>

class TDIniFile;
struct TEnumInfo;

enum TVisualization : std::uint8_t { viOscilloscope, viSpectrumAnalyser, viOff };
enum TScope : std::uint8_t { scDot, scLine, scSolid };
enum TSource : std::uint8_t { soInput, soOutput, soBoth };

extern TVisualization Visualization;  // viOscilloscope
extern TScope Scope;                  // scDot
extern TSource Source;                // soInput
extern std::int32_t RefreshRate;      // repaints per second at most, 25

constexpr std::int32_t cMinRefreshRate = 1;
constexpr std::int32_t cDefaultRefreshRate = 25;
constexpr std::int32_t cMaxRefreshRate = 1000;

// Type and element names, which are also the stored values.
const TEnumInfo& VisualizationInfo();
const TEnumInfo& ScopeInfo();
const TEnumInfo& SourceInfo();

// Reads (Save false) or writes the keys "Visualization", "Scope", "Source"
// and "RefreshRate" of the section "Graph". A missing or unreadable rate
// gives 25; a stored rate outside 1 .. 1000 is clamped.
void RWGraphOptions(TDIniFile& Ini, bool Save);

// Whether the buffer handlers hand capture (input) or playback buffers over.
inline bool VisualizesInput() { return Source != soOutput; }
inline bool VisualizesOutput() { return Source != soInput; }
