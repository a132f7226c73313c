// The reader's operations of the instance's table, and its part of Close.
#pragma once

#include "instance/instance.h"

int32_t QIV_CALL OpenRead(PlugStruct* self, ImageInfo* out);
int32_t QIV_CALL GetImageDesc(PlugStruct* self, ImageDesc* out);
uint32_t QIV_CALL ReadLines(PlugStruct* self, uint32_t count, uint8_t** rows, int32_t stride);

// Run by Close: frees the line buffer.
void releaseReader(PlugStruct* self);
