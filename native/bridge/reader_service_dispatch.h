#pragma once

#include "reader_call.h"
#include "reader_service.h"

// Runs the operation that (plugin, method) names on the service of that plugin in `services`.
// A pair that names no operation, or whose service is missing from the table, is answered
// "Unsupported native service operation.".
void dispatchReaderService(const QString &plugin, const QString &method, const ReaderCall &call,
                           const ReaderServiceTable &services);
