// The one object through which the launcher page reaches the native side.
// The window shell installs it (ui/bridge.js) as window.quillmarshShell
// before any page script runs. Documentation only: this file is not served
// to the page.

interface QuillmarshShell {
  // Calls a native command by name. Resolves with the command's JSON result,
  // rejects with the command's error string ("code|arg|..." or an OS text).
  invoke(command: string, args?: object): Promise<any>;

  // Calls handler once per emitted event ("sync-progress", "launch-status").
  listen(event: string, handler: (e: { payload: any }) => void): void;

  minimize(): void;

  // Closes the window, which ends the process.
  close(): void;

  // Directory picker starting in defaultPath; null when cancelled.
  pickFolder(defaultPath: string): Promise<string | null>;

  // Yes/No box with a warning icon in the window's dark look; yes and no
  // label its two buttons in the screen's language (the system's words when
  // absent). True only for Yes.
  ask(message: string, title: string, yes?: string, no?: string): Promise<boolean>;

  // Opens the URL in the default browser; not awaited.
  openUrl(url: string): void;
}

interface Window {
  quillmarshShell: QuillmarshShell;
}
