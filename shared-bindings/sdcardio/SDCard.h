// sdcardio.SDCard.
#pragma once

#include "shared-module/sdcardio/SDCard.h"

extern const vl_obj_type_t sdcardio_SDCard_type;
