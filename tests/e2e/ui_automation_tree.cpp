// A UI Automation client, as a Windows screen reader is one: prints the
// automation tree of the top-level window that has the given title, depth
// first, one element a line, in UTF-8:
//
//   DEPTH <tab> CONTROL TYPE <tab> NAME <tab> AUTOMATION ID <tab> VALUE
//
// VALUE is "read-only" or "writable" for an element whose value the Value
// pattern's IsReadOnly property describes, "-" for any other. It walks the
// tree with a tree walker and searches it for all descendants at once, and
// fails where the two count different elements. Exit status 0 once the tree
// is printed; 1, with the reason on the standard error, where the window is
// not there or the automation fails.
//   ui_automation_tree.exe TITLE
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <ole2.h>
#include <uiautomation.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// COM's reference counting, released at the end of the scope.
template <typename Interface> class Ref
{
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (pointer)
            pointer->Release();
    }
    Interface* operator->() const { return pointer; }
    Interface** put() { return &pointer; }
    Interface* get() const { return pointer; }

private:
    Interface* pointer = nullptr;
};

[[noreturn]] void fail(const char* what, HRESULT result)
{
    std::fprintf(stderr, "%s failed: HRESULT 0x%08lx\n", what, static_cast<unsigned long>(result));
    std::exit(1);
}

void check(HRESULT result, const char* what)
{
    if (FAILED(result))
        fail(what, result);
}

std::string utf8(const wchar_t* text)
{
    if (!text || !*text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(size) - 1);
    return bytes;
}

std::string controlType(CONTROLTYPEID id)
{
    struct Known {
        CONTROLTYPEID id;
        const char* name;
    };
    static const Known known[] = {
        {UIA_ButtonControlTypeId, "Button"},       {UIA_CheckBoxControlTypeId, "CheckBox"},
        {UIA_EditControlTypeId, "Edit"},           {UIA_GroupControlTypeId, "Group"},
        {UIA_RadioButtonControlTypeId, "RadioButton"}, {UIA_SpinnerControlTypeId, "Spinner"},
        {UIA_TextControlTypeId, "Text"},           {UIA_WindowControlTypeId, "Window"},
        {UIA_PaneControlTypeId, "Pane"},           {UIA_CustomControlTypeId, "Custom"},
    };
    for (const Known& type : known) {
        if (type.id == id)
            return type.name;
    }
    return std::to_string(id);
}

// A property of the element, asked by its id (Wine 10 answers this call,
// not GetCurrentPropertyValue nor every typed accessor), as text: a string
// as it is, a control type by its name, a truth as read-only or writable,
// and "-" where the element does not have the property.
std::string property(IUIAutomationElement* element, PROPERTYID id)
{
    VARIANT value;
    VariantInit(&value);
    const std::string call = "IUIAutomationElement::GetCurrentPropertyValueEx(" + std::to_string(id) + ")";
    check(element->GetCurrentPropertyValueEx(id, TRUE, &value), call.c_str());
    std::string text = "-";
    if (value.vt == VT_BSTR)
        text = utf8(value.bstrVal);
    else if (value.vt == VT_I4 && id == UIA_ControlTypePropertyId)
        text = controlType(value.lVal);
    else if (value.vt == VT_BOOL && id == UIA_ValueIsReadOnlyPropertyId)
        text = value.boolVal ? "read-only" : "writable";
    VariantClear(&value);
    return text;
}

std::string describe(IUIAutomationElement* element, int depth)
{
    return std::to_string(depth) + "\t" + property(element, UIA_ControlTypePropertyId) + "\t" +
           property(element, UIA_NamePropertyId) + "\t" + property(element, UIA_AutomationIdPropertyId) + "\t" +
           property(element, UIA_ValueIsReadOnlyPropertyId);
}

// Depth first, with a tree walker that takes every element.
void walk(IUIAutomationTreeWalker* walker, IUIAutomationElement* element, int depth, std::vector<std::string>& lines)
{
    lines.push_back(describe(element, depth));
    IUIAutomationElement* child = nullptr;
    check(walker->GetFirstChildElement(element, &child), "IUIAutomationTreeWalker::GetFirstChildElement");
    while (child) {
        walk(walker, child, depth + 1, lines);
        IUIAutomationElement* next = nullptr;
        check(walker->GetNextSiblingElement(child, &next), "IUIAutomationTreeWalker::GetNextSiblingElement");
        child->Release();
        child = next;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui_automation_tree TITLE\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) {
        std::fprintf(stderr, "no top-level window has that title\n");
        return 1;
    }
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
    {
        Ref<IUIAutomation> automation;
        check(CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUIAutomation),
                               reinterpret_cast<void**>(automation.put())),
              "CoCreateInstance(CUIAutomation)");
        Ref<IUIAutomationElement> root;
        check(automation->ElementFromHandle(window, root.put()), "IUIAutomation::ElementFromHandle");
        Ref<IUIAutomationCondition> everything;
        check(automation->CreateTrueCondition(everything.put()), "IUIAutomation::CreateTrueCondition");

        Ref<IUIAutomationTreeWalker> walker;
        check(automation->CreateTreeWalker(everything.get(), walker.put()), "IUIAutomation::CreateTreeWalker");
        std::vector<std::string> walked;
        walk(walker.get(), root.get(), 0, walked);

        // The same elements, found in one search; depth is not told there.
        Ref<IUIAutomationElementArray> found;
        check(root->FindAll(TreeScope_Descendants, everything.get(), found.put()), "IUIAutomationElement::FindAll");
        int count = 0;
        check(found->get_Length(&count), "IUIAutomationElementArray::get_Length");
        if (static_cast<size_t>(count) + 1 != walked.size()) {
            std::fprintf(stderr, "the tree walker met %zu elements below the window, FindAll %d\n", walked.size() - 1,
                         count);
            return 1;
        }
        for (const std::string& line : walked)
            std::printf("%s\n", line.c_str());
    }
    CoUninitialize();
    return 0;
}
