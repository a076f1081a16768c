// The descriptor queries, the template of supported formats and the
// do-nothing FilterCore of ImageFilter.

#include "plugin/image_filter.h"

#include <string>

#include "settings/utf8.h"
#include "thinning/rules.h"
#include "thinning_filter.h"

namespace FilterSpace {

namespace {

// One input and one output image, each a single channel of one bit per pixel.
// Sizes and addresses are 0: the template names no concrete image.
void AppendOneBitPinTemplate(xml_node& root, std::u16string_view node_name,
                             const std::u16string& pin_name) {
    xml_node* pin = root.XmlAddTag(node_name);
    ImageFilter::CreateImageSetting(pin, pin_name, 0, 0, 0, 1, 1, 1, 1, nullptr);
    xml_node* channels = nullptr;
    // The bit allocation is a child node of the pin, so it can be looked up only after
    // CreateImageSetting has filled the pin. If the lookup fails, the pin stays as it is.
    if (pin->XmlGetChildByName(channels, u"" THINNING_KEY_CHANNELS_BIT_ALLOCATION)) {
        ImageFilter::SetChannelsBitAllocation(channels, 0, 1);
    }
}

}  // namespace

std::int32_t ImageFilter::GetAPIVersion() {
    return THINNING_FILTER_API_VERSION;
}

const std::u16string& ImageFilter::GetFilterName() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers. The empty u"" in front joins with the macro's narrow literal and makes
    // the whole name UTF-16.
    static const std::u16string name = u"" THINNING_FILTER_NAME;
    return name;
}

const std::u16string& ImageFilter::GetFilterGroupName() {
    static const std::u16string name = u"Morfológiai (bináris) szűrők";
    return name;
}

std::int32_t ImageFilter::GetFilterVersion() {
    return THINNING_FILTER_VERSION;
}

bool ImageFilter::CanLocalize() {
    return false;
}

std::uint8_t* ImageFilter::GetSupportedFormats() {
    xml_node root(nullptr, u"", u"", u"");
    // Both counts have to agree with the pins appended below: "1" here goes with the single input
    // pin.
    root.XmlAddTag(u"" THINNING_KEY_INPUT_IMAGE_COUNT)->value = u"1";
    root.XmlAddTag(u"" THINNING_KEY_OUTPUT_IMAGE_COUNT)->value = u"1";
    AppendOneBitPinTemplate(root, u"" THINNING_KEY_INPUT_IMAGE, u"Input");
    AppendOneBitPinTemplate(root, u"" THINNING_KEY_OUTPUT_IMAGE, u"Output");
    return root.XML_Tree_Marshal();
}

std::uint8_t* ImageFilter::GetRules() {
    xml_node root(nullptr, u"Rules", u"", u"");
    // The rule table holds UTF-8 text while node values are UTF-16, so each text passes through
    // this conversion.
    const auto text = [](std::string_view utf8) { return FromUtf8(utf8); };
    for (const RuleDescription& rule : Rules()) {
        xml_node* node = root.XmlAddTag(u"Rule");
        node->XmlAddTag(u"Name")->value = text(rule.name);
        // The temporary string from std::to_string lives until the end of this statement, long
        // enough for the view that the lambda takes.
        node->XmlAddTag(u"Steps")->value = text(std::to_string(rule.steps));
        node->XmlAddTag(u"Border")->value = text(BorderName(rule.border));
        node->XmlAddTag(u"KeepsTopology")->value = rule.keeps_topology ? u"1" : u"0";
        node->XmlAddTag(u"Reproduces")->value = text(rule.reproduces);
        node->XmlAddTag(u"Description")->value = text(rule.description);
    }
    return root.XML_Tree_Marshal();
}

// Inside ImageFilter's members an unqualified FilterCore means this stub. The default argument of
// RunFilterPasses stands at namespace scope and so picks the free function.
bool ImageFilter::FilterCore(filtersettings* /*f*/, std::int32_t /*sx*/, std::int32_t /*sy*/,
                             std::int32_t /*sw*/, std::int32_t /*sh*/) {
    return false;
}

}  // namespace FilterSpace
