# fish completion for korvane-tui. Options take one dash (-o); the two-dash spellings (-l) work too.
complete -c korvane-tui -f
complete -c korvane-tui -o agent -l agent -x -a '(__fish_complete_command)' -d 'Run this ACP agent through korvane-acp'
complete -c korvane-tui -o boot-only -l boot-only -d 'Run the install/update phase and exit'
complete -c korvane-tui -o model -l model -x -d 'Route label override'
complete -c korvane-tui -o prompt -l prompt -x -d 'Submit this prompt as soon as the session is ready'
complete -c korvane-tui -o version -l version -d 'Print the surface version and exit'
complete -c korvane-tui -o workspace -l workspace -x -a '(__fish_complete_directories)' -d 'Workspace root'
complete -c korvane-tui -s h -o help -l help -d 'Show the options and exit'
