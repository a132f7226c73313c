// The writer's operations of the instance's table, and its part of Close.
#pragma once

#include "instance/instance.h"

int32_t QIV_CALL BeginWrite(PlugStruct* self, const SourceDesc* desc, WriteLayout* layout);
uint32_t QIV_CALL WriteLines(PlugStruct* self, uint32_t count, const uint8_t* const* rows, int32_t stride);

// Run by Close: appends the trailer the layout needs and frees the buffers.
void finishWriter(PlugStruct* self);
