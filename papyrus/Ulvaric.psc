Scriptname Ulvaric Hidden
{Console access for scripts, provided by the Quorvane plugin (Quorvane.dll).
A failure is never reported back to the calling script: it is logged as one line in Quorvane.txt in the game's folder when that file exists.}

Function PrintMessage(String text) Global Native
{Shows text in the in-game console exactly as given ("%" included); a long text arrives in pieces of at most 1023 characters.
An empty text or None prints nothing. While the game has no console yet, the text is dropped. Nothing is logged.}

Function ExecuteCommand(String command) Global Native
{Runs command as if it had been typed into the console.
An empty command or None does nothing. When the console menu cannot be found, nothing runs and the line "Failed to get console pointer!" is logged.}

Function SetSelectedReference(ObjectReference reference) Global Native
{Makes reference the console's selected reference.
None, or a reference the game cannot select, clears the selection. When the console menu cannot be found for that, the selection stays and the line "Failed to get console pointer in set reference!" is logged.}

ObjectReference Function GetSelectedReference() Global Native
{Returns the console's selected reference.
None when nothing is selected or the selected reference no longer exists. Nothing is logged.}

Int Function GetVersion() Global Native
{Returns the plugin's version as scripts see it: 2. Never None; nothing is logged.}
