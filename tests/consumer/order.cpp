// SPDX-License-Identifier: MIT

#include "order.h"

#include <xmlwriter.h>

bool writeOrder(const std::string& path) {
    xmlwriter xml(path);
    // Attributes are added before their tag: the Createtag that follows puts id="7" into <order>.
    xml.AddAtributes("id", "7");
    xml.Createtag("order");
    xml.CreateChild("item", "fish & chips");
    xml.CloseAlltags();
    return xml.Flush();
}
