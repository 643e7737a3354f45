#include "shell/uDictionary.h"
