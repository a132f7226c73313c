// The plug-in's chief header for hosts: the descriptor, the instance's table of operations and
// the prototypes of the two exports (the records themselves are in host/plugin_abi.h).
#pragma once

#include "host/plugin_abi.h"
