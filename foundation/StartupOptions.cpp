#include "foundation/StartupOptions.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <tinyxml2.h>

#include "foundation/FileWriter.h"

namespace
{
const char* const kRootElement = "StartupOptions";
const char* const kOptionElement = "Option";
const char* const kTypeAttribute = "type";
const char* const kNameAttribute = "name";
const char* const kValueAttribute = "value";

// tinyxml2's query leaves the target untouched when the attribute is missing or
// unreadable, so each target starts at the type's fallback.
void setFromElement(StartupOption& option, const tinyxml2::XMLElement& element)
{
    if (auto* boolOption = dynamic_cast<StartupOptionBool*>(&option))
    {
        bool value = false;
        element.QueryBoolAttribute(kValueAttribute, &value);
        boolOption->value = value;
    }
    else if (auto* int32Option = dynamic_cast<StartupOptionInt32*>(&option))
    {
        int value = 0;
        element.QueryIntAttribute(kValueAttribute, &value);
        int32Option->value = value;
    }
    else if (auto* int64Option = dynamic_cast<StartupOptionInt64*>(&option))
    {
        int64_t value = 0;
        element.QueryInt64Attribute(kValueAttribute, &value);
        int64Option->value = static_cast<long long>(value);
    }
    else if (auto* floatOption = dynamic_cast<StartupOptionFloat*>(&option))
    {
        float value = 0.0f;
        element.QueryFloatAttribute(kValueAttribute, &value);
        floatOption->value = value;
    }
    else if (auto* stringOption = dynamic_cast<StartupOptionString*>(&option))
    {
        const char* value = element.Attribute(kValueAttribute);
        stringOption->value = value != nullptr ? value : "";
    }
}

std::string formatValue(const StartupOption& option)
{
    char buffer[64] = {};
    if (auto* boolOption = dynamic_cast<const StartupOptionBool*>(&option))
        return boolOption->value ? "true" : "false";
    if (auto* int32Option = dynamic_cast<const StartupOptionInt32*>(&option))
        std::snprintf(buffer, sizeof(buffer), "%d", int32Option->value);
    else if (auto* int64Option = dynamic_cast<const StartupOptionInt64*>(&option))
        std::snprintf(buffer, sizeof(buffer), "%lld", int64Option->value);
    else if (auto* floatOption = dynamic_cast<const StartupOptionFloat*>(&option))
        std::snprintf(buffer, sizeof(buffer), "%.8g", static_cast<double>(floatOption->value));
    else if (auto* stringOption = dynamic_cast<const StartupOptionString*>(&option))
        return stringOption->value;
    return buffer;
}

void applyDocument(const tinyxml2::XMLDocument& document, StartupOption& option)
{
    const tinyxml2::XMLElement* root = document.FirstChildElement(kRootElement);
    if (root == nullptr)
        return;
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(kOptionElement); element != nullptr;
         element = element->NextSiblingElement(kOptionElement))
    {
        const char* type = element->Attribute(kTypeAttribute);
        const char* name = element->Attribute(kNameAttribute);
        if (type == nullptr || name == nullptr)
            continue;
        if (option.getTypeName() == type && option.getOptionName() == name)
        {
            setFromElement(option, *element);
            return;
        }
    }
}
} // namespace

bool StartupOptions::initialize(const std::string& path)
{
    if (initialized_)
        return true;

    // Only a regular file is read: a folder can report a huge size to the reader, and a
    // FIFO or device would block the host's first instance for good.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS)
        return false;

    for (StartupOption* option : options_)
        applyDocument(document, *option);

    initialized_ = true;
    return true;
}

bool StartupOptions::writeDefaultStartupOptionsFile(const std::string& path)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement(kRootElement);
    document.InsertEndChild(root);
    for (const StartupOption* option : options_)
    {
        tinyxml2::XMLElement* element = document.NewElement(kOptionElement);
        element->SetAttribute(kTypeAttribute, option->getTypeName().c_str());
        element->SetAttribute(kNameAttribute, option->getOptionName().c_str());
        element->SetAttribute(kValueAttribute, formatValue(*option).c_str());
        root->InsertEndChild(element);
    }

    // Through the checked writer: a failed or short write (full disk) is reported and the
    // file that was there stays whole.
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    const auto size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    return qvr::replaceFileContents(juce::File(juce::String::fromUTF8(path.c_str())), printer.CStr(), size)
        .wasOk();
}

void StartupOptions::add(StartupOption* option)
{
    options_.push_back(option);
}
