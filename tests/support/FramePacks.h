#pragma once

// The builder belongs to the stream writer, which hdvmux shares; tests name it under support/.
#include "../../tools/tswrite/FramePacks.h"
