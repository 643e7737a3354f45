/*
 * Holds the visualization settings as plain globals with their start values and moves them to and
 * from the settings store. Enum values pass through one checked template and the rate is clamped
 * after a read. The name tables are function-local statics, built on first use.
 */
#include "visual/VisualSettings.h"

#include <algorithm>

#include "core/uDIniFile.h"

TVisualization Visualization = viOscilloscope;
TScope Scope = scDot;
TSource Source = soInput;
std::int32_t RefreshRate = cDefaultRefreshRate;

const TEnumInfo& VisualizationInfo() {
  static const TEnumInfo info{"TVisualization", {"viOscilloscope", "viSpectrumAnalyser", "viOff"}};
  return info;
}

const TEnumInfo& ScopeInfo() {
  static const TEnumInfo info{"TScope", {"scDot", "scLine", "scSolid"}};
  return info;
}

const TEnumInfo& SourceInfo() {
  static const TEnumInfo info{"TSource", {"soInput", "soOutput", "soBoth"}};
  return info;
}

namespace {

// A stored number may name no element; keep the variable in its range.
template <class E>
void RWEnumChecked(TDIniFile& Ini, const TEnumInfo& Info, bool Save, E& Value) {
  std::uint8_t v = Value;
  Ini.RWEnum("Graph", Info, Save, v);
  // With three names a stored 3 is refused, and the variable keeps the value it had.
  if (!Save && v < Info.Names.size()) Value = static_cast<E>(v);
}

}  // namespace

void RWGraphOptions(TDIniFile& Ini, bool Save) {
  RWEnumChecked(Ini, VisualizationInfo(), Save, Visualization);
  RWEnumChecked(Ini, ScopeInfo(), Save, Scope);
  RWEnumChecked(Ini, SourceInfo(), Save, Source);
  // Reset first, so a missing key does not leave the rate of an earlier load.
  if (!Save) RefreshRate = cDefaultRefreshRate;
  Ini.RWInteger("Graph", "RefreshRate", Save, RefreshRate);
  if (!Save) RefreshRate = std::clamp(RefreshRate, cMinRefreshRate, cMaxRefreshRate);
}
