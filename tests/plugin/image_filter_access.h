#pragma once
// The tests' way to the private XmlToMyStruct (ImageFilter befriends this
// struct). Include this header rather than defining the struct again, so that
// every test file of a suite sees one definition.

#include <memory>

#include "plugin/image_filter.h"

namespace FilterSpace {

struct ImageFilterTestAccess {
    static std::unique_ptr<filtersettings> XmlToMyStruct(const xml_node& fs, bool creating) {
        return std::unique_ptr<filtersettings>(ImageFilter::XmlToMyStruct(fs, creating));
    }
    static std::unique_ptr<filtersettings> XmlToMyStruct(const xml_node& fs, bool creating,
                                                         Refusal& refusal) {
        return std::unique_ptr<filtersettings>(ImageFilter::XmlToMyStruct(fs, creating, refusal));
    }
};

}  // namespace FilterSpace
