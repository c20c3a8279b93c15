// SPDX-License-Identifier: MIT
// A library of the consumer project's own, built on the writer.

#ifndef XMLWRITER_CONSUMER_ORDER_H
#define XMLWRITER_CONSUMER_ORDER_H

#include <string>

// Writes a one-item order to the file at path; false if it did not all reach
// the file.
bool writeOrder(const std::string& path);

#endif
