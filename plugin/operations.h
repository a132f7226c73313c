// The operations of the instance's table that belong to the frame itself: properties, the
// write formats, Close and the slots that only answer.
#pragma once

#include "instance/instance.h"

void QIV_CALL EnumProperties(PlugStruct* self, PropertyCallback callback, void* user);
int32_t QIV_CALL SetProperty(PlugStruct* self, uint32_t id, const uint32_t* value, void* unused);
int32_t QIV_CALL Close(PlugStruct* self);
int32_t QIV_CALL ListWriteFormats(int32_t capacity, WriteFormat* out);
int32_t QIV_CALL Stub5(void*, void*);
int32_t QIV_CALL Stub9(void*, void*, void*);
int32_t QIV_CALL Stub11(void*, void*, void*, void*);
int32_t QIV_CALL Stub12(void*);
int32_t QIV_CALL Stub17(void*);
