#include "platform/ui/Ui.h"
