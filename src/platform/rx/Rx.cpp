#include "platform/rx/Rx.h"
