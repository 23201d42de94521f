// The framework's shell-completion command: `completion bash|zsh|fish|powershell`
// prints a script for that shell. The scripts hold no copy of the command
// tree: they ask the tool through the hidden request `__complete` (answered in
// Execute before any configuration is read).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cmd/kolv/commands/command.h"
#include "cmd/kolv/commands/families.h"

namespace cmd::kolv::commands {
namespace {

// One switch is shared by all four shell subcommands. Parsing the --no-descriptions flag sets it
// before the action reads it in printScript.
bool noDescriptions = false;

// The script runs the tool with the request word, the words before the cursor and the current
// word. The tool answers with "word<TAB>description" lines and then a final ":N" directive. Bit 1
// gives no completions, bit 2 suppresses the trailing space, and bit 4 turns off default file
// completion. Candidates are filtered by the typed prefix.
constexpr const char* kBash = R"SCRIPT(# bash completion for kolv                                 -*- shell-script -*-

__start_kolv()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n "=:" cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local out directive line
    out=$("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0
    directive=${out##*:}
    out=${out%:*}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    if (( (directive & 1) != 0 )); then
        return 0
    fi
    if (( (directive & 2) != 0 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( (directive & 4) != 0 )); then
        compopt +o default 2>/dev/null
    fi
    local -a found=()
    local word desc longest=0 room width=${COLUMNS:-80}
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        word=${line%%$'\t'*}
        [[ $word == "$cur"* ]] || continue
        found+=("$line")
        (( ${#word} > longest )) && longest=${#word}
    done <<< "$out"
    # One candidate is inserted as it is; several are listed, each with its
    # description in parentheses, aligned and cut to the terminal's width.
    if (( ${#found[@]} == 1 )); then
        COMPREPLY=("${found[0]%%$'\t'*}")
        return 0
    fi
    for line in "${found[@]}"; do
        word=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            room=$(( width - longest - 4 ))
            if (( room > 8 )); then
                printf -v word '%-*s' "$longest" "$word"
            else
                room=$(( width - ${#word} - 4 ))
            fi
            if (( room > 0 )); then
                (( ${#desc} > room )) && desc="${desc:0:room-1}…"
                word+="  ($desc)"
            fi
        fi
        COMPREPLY+=("$word")
    done
    return 0
}

complete -o default -F __start_kolv kolv

# ex: ts=4 sw=4 et filetype=sh
)SCRIPT";

// Colons in candidates are escaped because _describe splits name from description at ':'. Bit 2
// passes -S '' so no suffix is added. When no candidates remain and bit 4 is clear, the script
// falls back to _files. The last block registers the function with compdef, or runs it when it is
// loaded as _kolv.
constexpr const char* kZsh = R"SCRIPT(#compdef kolv

# zsh completion for kolv                                 -*- shell-script -*-

_kolv()
{
    local -a args completions
    local out directive line word desc
    args=("${(@)words[2,CURRENT-1]}")
    out=$("${words[1]}" @REQUEST@ "${(@)args}" "${words[CURRENT]}" 2>/dev/null) || return 1
    directive=${out##*:}
    out=${out%:*}
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1
    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        word=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        word=${word//:/\\:}
        if [[ -n $desc ]]; then
            completions+=("${word}:${desc}")
        else
            completions+=("${word}")
        fi
    done
    if (( ${#completions} )); then
        if (( directive & 2 )); then
            _describe 'completions' completions -S ''
        else
            _describe 'completions' completions
        fi
    elif (( (directive & 4) == 0 )); then
        _files
    fi
}

if (( $+functions[compdef] )); then
    compdef _kolv kolv
fi
if [[ "$funcstack[1]" == "_kolv" ]]; then
    _kolv "$@"
fi
)SCRIPT";

// The script takes the directive from the last line without its ':' and echoes the other non-empty
// lines unchanged. When nothing was shown and bit 4 is clear, it falls back to path completion.
// "complete -e" first erases existing kolv completions, and -f turns off fish's own file
// completion.
constexpr const char* kFish = R"SCRIPT(# fish completion for kolv                                 -*- shell-script -*-

function __kolv_perform_completion
    set -l args (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($args[1] @REQUEST@ $args[2..-1] $current 2>/dev/null)
    or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    if string match -qr '^[0-9]+$' -- $directive
        if test (math "bitand($directive, 1)") -ne 0
            return
        end
    else
        set directive 0
    end
    set -l shown 0
    for line in $out
        if test -n "$line"
            echo $line
            set shown 1
        end
    end
    if test $shown -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $current
    end
end

complete -c kolv -e
complete -c kolv -f -a '(__kolv_perform_completion)'
)SCRIPT";

// Only elements before the cursor are used. When a partial word is being typed, the last element
// is dropped because it is passed separately as $WordToComplete. A candidate without a description
// uses its own name as the tooltip.
constexpr const char* kPowerShell = R"SCRIPT(# powershell completion for kolv                           -*- shell-script -*-

Register-ArgumentCompleter -Native -CommandName 'kolv' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition })
    $program = $elements[0].ToString()
    $typed = @()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        if ($WordToComplete -ne '' -and $i -eq $elements.Count - 1) { break }
        $typed += $elements[$i].ToString()
    }
    $out = @(& $program @REQUEST@ @typed "$WordToComplete" 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = 0
    $last = $out[$out.Count - 1]
    if ($last -match '^:(\d+)$') { $directive = [int]$Matches[1] }
    if (($directive -band 1) -ne 0) { return }
    $candidates = @($out | Select-Object -First ($out.Count - 1) | Where-Object { $_ -ne '' })
    foreach ($line in $candidates) {
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $help = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        if ($name -like "$WordToComplete*") {
            [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $help)
        }
    }
}
)SCRIPT";

// Replaces every nine-character @REQUEST@ placeholder with the request name. The search resumes
// where the replacement starts, which is safe because neither request name contains the
// placeholder. The script is printed, and 0 is returned as the command's exit status.
int printScript(const char* script) {
  std::string text = script;
  // --no-descriptions switches the request to the form that omits descriptions.
  const std::string request = noDescriptions ? "__completeNoDesc" : "__complete";
  for (auto at = text.find("@REQUEST@"); at != std::string::npos; at = text.find("@REQUEST@", at)) {
    text.replace(at, 9, request);
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

// One row per supported shell: its subcommand name, its help texts and the script it prints.
struct Shell {
  const char* name;
  const char* shortHelp;
  const char* longHelp;
  const char* script;
};

}  // namespace

// Adds a "completion" parent with no action of its own, then one child command per shell, each of
// which prints its script.
void registerCompletionCommand(CLI::App& root) {
  auto* completion = AddCommand(
      root, {.name = "completion",
             .shortHelp = "Generate the autocompletion script for the specified shell",
             .longHelp = "Generate the autocompletion script for kolv for the specified shell.\n"
                         "See each sub-command's help for details on how to use the generated script.\n"});
  // The table is static, so the help texts and script pointers outlive the commands built from
  // them.
  static const Shell shells[] = {
      {"bash", "Generate the autocompletion script for bash",
       "Generate the autocompletion script for the bash shell.\n\n"
       "This script depends on the 'bash-completion' package.\n"
       "If it is not installed already, you can install it via your OS's package manager.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(kolv completion bash)\n\n"
       "To load completions for every new session, execute once:\n\n"
       "#### Linux:\n\n"
       "\tkolv completion bash > /etc/bash_completion.d/kolv\n\n"
       "#### macOS:\n\n"
       "\tkolv completion bash > $(brew --prefix)/etc/bash_completion.d/kolv\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       kBash},
      {"zsh", "Generate the autocompletion script for zsh",
       "Generate the autocompletion script for the zsh shell.\n\n"
       "If shell completion is not already enabled in your environment you will need\n"
       "to enable it.  You can execute the following once:\n\n"
       "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(kolv completion zsh)\n\n"
       "To load completions for every new session, execute once:\n\n"
       "#### Linux:\n\n"
       "\tkolv completion zsh > \"${fpath[1]}/_kolv\"\n\n"
       "#### macOS:\n\n"
       "\tkolv completion zsh > $(brew --prefix)/share/zsh/site-functions/_kolv\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       kZsh},
      {"fish", "Generate the autocompletion script for fish",
       "Generate the autocompletion script for the fish shell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tkolv completion fish | source\n\n"
       "To load completions for every new session, execute once:\n\n"
       "\tkolv completion fish > ~/.config/fish/completions/kolv.fish\n\n"
       "You will need to start a new shell for this setup to take effect.\n",
       kFish},
      {"powershell", "Generate the autocompletion script for powershell",
       "Generate the autocompletion script for powershell.\n\n"
       "To load completions in your current shell session:\n\n"
       "\tkolv completion powershell | Out-String | Invoke-Expression\n\n"
       "To load completions for every new session, add the output of the above command\n"
       "to your powershell profile.\n",
       kPowerShell},
  };
  for (const Shell& shell : shells) {
    // The script pointer is copied so the action's lambda captures it by value.
    const char* script = shell.script;
    auto* cmd = AddCommand(*completion, {.name = shell.name,
                                         .shortHelp = shell.shortHelp,
                                         .longHelp = shell.longHelp,
                                         .action = [script](const Invocation&) { return printScript(script); }});
    // Every child binds the same variable, with 0 meaning no shorthand, so the flag given to any
    // shell's command sets the shared switch.
    BoolFlag(cmd, noDescriptions, "no-descriptions", 0, "disable completion descriptions");
  }
}

}  // namespace cmd::kolv::commands
