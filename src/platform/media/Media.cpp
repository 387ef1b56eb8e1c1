#include "platform/media/Media.h"
