#include "foundation/StartupOptions.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include <tinyxml2.h>

#include "foundation/FileReader.h"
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
    readProblem_.clear();
    if (path.empty())
        return false;

    // Through the one bounded reader of outside files: only a regular file (a FIFO or device
    // would block the host's first instance for good) and none larger than any file of this
    // system (the parser holds a file whole, so an over-long one would take its size in memory
    // before a single option is read). A missing file is the usual case and says nothing.
    const auto file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    if (!file.exists())
        return false;
    juce::MemoryBlock bytes;
    const auto read = qvr::readFileBytes(file, bytes);
    if (read.failed())
    {
        report(read.getErrorMessage().toStdString());
        return false;
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(static_cast<const char*>(bytes.getData()), bytes.getSize()) != tinyxml2::XML_SUCCESS)
    {
        report("The file " + path + " is not well-formed XML (" + document.ErrorStr() + ")");
        return false;
    }

    for (StartupOption* option : options_)
        applyDocument(document, *option);

    initialized_ = true;
    return true;
}

void StartupOptions::report(const std::string& problem)
{
    // Options are read before tracing starts, so the problem goes to standard error; each
    // program traces it too once its trace runs.
    readProblem_ = problem;
    std::cerr << "Start-up options: " << problem << "; every option keeps its default" << std::endl;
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
