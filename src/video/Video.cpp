#include "video/Video.h"
