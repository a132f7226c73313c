// Every operation of the instance's table, as the plug-in defines them.
#pragma once

#include "plugin/instance.h"

int32_t QIV_CALL OpenRead(PlugStruct* self, ImageInfo* out);
void QIV_CALL EnumProperties(PlugStruct* self, PropertyCallback callback, void* user);
int32_t QIV_CALL GetImageDesc(PlugStruct* self, ImageDesc* out);
uint32_t QIV_CALL ReadLines(PlugStruct* self, uint32_t count, uint8_t** rows, int32_t stride);
int32_t QIV_CALL BeginWrite(PlugStruct* self, const SourceDesc* desc, WriteLayout* layout);
int32_t QIV_CALL SetProperty(PlugStruct* self, uint32_t id, const uint32_t* value, void* unused);
uint32_t QIV_CALL WriteLines(PlugStruct* self, uint32_t count, const uint8_t* const* rows, int32_t stride);
int32_t QIV_CALL Close(PlugStruct* self);
int32_t QIV_CALL ListWriteFormats(int32_t capacity, WriteFormat* out);
int32_t QIV_CALL Stub5(void*, void*);
int32_t QIV_CALL Stub9(void*, void*, void*);
int32_t QIV_CALL Stub11(void*, void*, void*, void*);
int32_t QIV_CALL Stub12(void*);
int32_t QIV_CALL Stub17(void*);

// Run by Close: the reader frees its line buffer; the writer appends the trailer its layout
// needs and frees its buffers.
void releaseReader(PlugStruct* self);
void finishWriter(PlugStruct* self);
