// Starts tabdbg --dap for each debug session of type "tabrun", and tabasm
// --lsp, the language server, once a tabasm source is opened.
'use strict';

const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client = null;

// The language server: tabasm itself, its diagnostics, symbols and
// instruction reference those of the assembler. It restarts when its
// settings change.
function startLanguageServer(context) {
    const settings = vscode.workspace.getConfiguration('tabrun');
    const program = settings.get('tabasmPath', 'tabasm');
    const args = ['--lsp'];
    for (const dir of settings.get('includeDirs', [])) args.push('-I', dir);
    client = new LanguageClient('tabasm', 'tabasm language server',
        { command: program, args },
        { documentSelector: [{ scheme: 'file', language: 'tabasm' }, { scheme: 'untitled', language: 'tabasm' }] });
    client.start().catch((e) => {
        vscode.window.showErrorMessage(`tabasm --lsp did not start (${program}): ${e.message}. ` +
            'The setting tabrun.tabasmPath names the tabasm to use.');
    });
    context.subscriptions.push({ dispose: () => client && client.stop() });
}

function activate(context) {
    startLanguageServer(context);
    context.subscriptions.push(vscode.workspace.onDidChangeConfiguration(async (e) => {
        if (!e.affectsConfiguration('tabrun.tabasmPath') && !e.affectsConfiguration('tabrun.includeDirs')) return;
        if (client) await client.stop();
        startLanguageServer(context);
    }));
    context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('tabrun', {
        createDebugAdapterDescriptor(session) {
            const program = vscode.workspace.getConfiguration('tabrun').get('tabdbgPath', 'tabdbg');
            const folder = session.workspaceFolder;
            const options = folder ? { cwd: folder.uri.fsPath } : undefined;
            return new vscode.DebugAdapterExecutable(program, ['--dap'], options);
        },
    }));
    // F5 in a tabasm or hex source without a launch.json: debug that file.
    context.subscriptions.push(vscode.debug.registerDebugConfigurationProvider('tabrun', {
        resolveDebugConfiguration(folder, config) {
            if (!config.type && !config.request && !config.name) {
                const editor = vscode.window.activeTextEditor;
                if (!editor) return config;
                const file = editor.document.fileName;
                const hex = file.replace(/\.asm$/, '.hex');
                config.type = 'tabrun';
                config.request = 'launch';
                config.name = 'Debug this file';
                config.args = ['-h', hex];
                config.stopOnEntry = true;
                if (file.endsWith('.asm')) config.debugInfo = file.replace(/\.asm$/, '.dbg');
            }
            return config;
        },
    }, vscode.DebugConfigurationProviderTriggerKind.Initial));
}

function deactivate() {
    return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
