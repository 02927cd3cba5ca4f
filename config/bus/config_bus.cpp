#include "config/bus/config_bus.h"
