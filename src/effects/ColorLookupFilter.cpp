#include "effects/ColorLookupFilter.h"

void ColorLookupFilter::cacheCubes() {}
