#pragma once
// Registers the built-in functions of this unit; the registry calls it once
// on its first use.
void RegisterPhysicsFunctions();
