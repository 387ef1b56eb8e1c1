#include "crop/Crop.h"
