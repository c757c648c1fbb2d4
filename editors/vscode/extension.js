// Starts tabdbg --dap for each debug session of type "tabrun".
'use strict';

const vscode = require('vscode');

function activate(context) {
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

function deactivate() {}

module.exports = { activate, deactivate };
