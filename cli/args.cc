/*
 * Turns the argument list into options, a command and operands, checked against one static option
 * table. ParseArgs walks the arguments once: LooksLikeOption sorts options from operands, Find
 * maps a name or alias to its table entry, and that entry decides whether a value follows. Whether
 * the command takes the options is judged after the walk, because an option may stand before the
 * command's name. The lookups on the result scan the options linearly by long name, so callers ask
 * for "--help", not "-h".
 */
#include "args.h"

namespace {

// An argument is an option when it starts with "--" or is a known short option: "-1" stays an
// operand (a card number, a value).
const SOptionInfo* Find(std::string_view name) {
    for (const SOptionInfo& option : OptionTable()) {
        // The alias is compared only when there is one, so an empty name cannot match the entries
        // without an alias.
        if (name == option.name || (!option.alias.empty() && name == option.alias)) return &option;
    }
    return nullptr;
}

bool LooksLikeOption(std::string_view arg) {
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') return true;
    // Exactly one letter after the dash: "-h" passes, while "-1", "-" and "-h=x" become operands.
    return arg.size() == 2 && arg[0] == '-' &&
           ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z'));
}

}  // namespace

std::span<const SOptionInfo> OptionTable() {
    static constexpr SOptionInfo kTable[] = {
        {"--db", "", true, true},      {"--help", "-h", false, true},  {"--version", "-V", false, true},
        {"--pack", "", true, false},   {"--kind", "", true, false},    {"--field", "", true, false},
        {"--value", "", true, false},  {"--where", "", true, false},   {"--count", "", false, false},
        {"--format", "", true, false}, {"--header", "", false, false}, {"--sort", "", true, false},
        {"--limit", "", true, false},  {"--offset", "", true, false},  {"--by", "", true, false},
        {"--color", "", true, false},
    };
    return kTable;
}

bool CommandTakes(const SCommand& command, const SOptionInfo& option) {
    if (option.everyCommand) return true;
    for (std::string_view name : command.options) {
        if (name == option.name) return true;
    }
    return false;
}

const SCommand* FindCommand(std::span<const SCommand> commands, std::string_view name) {
    for (const SCommand& command : commands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

bool SParsedArgs::Has(std::string_view name) const {
    for (const auto& option : options) {
        if (option.first == name) return true;
    }
    return false;
}

std::optional<std::string> SParsedArgs::Last(std::string_view name) const {
    std::optional<std::string> value;
    for (const auto& option : options) {
        // A later value replaces an earlier one. An option that takes no value yields an empty
        // string, which still differs from nullopt for one not given.
        if (option.first == name) value = option.second;
    }
    return value;
}

std::vector<std::string> SParsedArgs::All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& option : options) {
        if (option.first == name) values.push_back(option.second);
    }
    return values;
}

std::optional<SParsedArgs> ParseArgs(const std::vector<std::string>& args, std::span<const SCommand> commands,
                                     std::string* error) {
    SParsedArgs parsed;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || !LooksLikeOption(arg)) {
            operands.push_back(arg);
            continue;
        }
        // Tested before Find, which has no entry for a bare "--". After it even "--pack" is an
        // operand.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        // Only the long form splits at "=", and at the first one: "--where=a=b" gives the name
        // "--where" and the value "a=b". "--pack=" gives an empty value, which counts as given.
        const bool inlineValue = arg.size() > 2 && arg[1] == '-' && eq != std::string::npos;
        const std::string name = inlineValue ? arg.substr(0, eq) : arg;
        const SOptionInfo* option = Find(name);
        if (option == nullptr) {
            *error = "unknown option \"" + name + "\" (see --help)";
            return std::nullopt;
        }
        std::string value;
        if (inlineValue) {
            if (!option->takesValue) {
                *error = std::string(option->name) + " takes no value";
                return std::nullopt;
            }
            value = arg.substr(eq + 1);
        } else if (option->takesValue) {
            // The next argument whatever it looks like: a value may begin with "-".
            if (i + 1 >= args.size()) {
                *error =
                    std::string(option->name) + (option->name == "--db" ? " needs a path" : " needs a value");
                return std::nullopt;
            }
            // Stepping `i` keeps the loop from reading the value again as an option or operand:
            // "--offset -5" stores "-5".
            value = args[++i];
        }
        // The table's name is stored, not the spelling given, so "-h" is kept as "--help".
        parsed.options.emplace_back(option->name, std::move(value));
    }
    if (!operands.empty()) {
        parsed.command = operands.front();
        parsed.operands.assign(operands.begin() + 1, operands.end());
    }
    // Only a known command is judged here; an unknown one is reported as such.
    const SCommand* command = FindCommand(commands, parsed.command);
    for (const auto& given : parsed.options) {
        // Find cannot return null here, since each stored name came from the table.
        if (command != nullptr && !CommandTakes(*command, *Find(given.first))) {
            *error =
                parsed.command + " does not take " + given.first + " (see " + parsed.command + " --help)";
            return std::nullopt;
        }
    }
    return parsed;
}
