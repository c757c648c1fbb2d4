// Shared pieces of the language server's suite: the built tabasm, fixture
// programs in a temporary directory, a client on the protocol's own
// library, and a raw connection for what that client will not send.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');

const tabasm = process.env.TABASM;
if (!tabasm) throw new Error('TABASM names the built tabasm');

function tempDir() {
    return fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tabasm-lsp-')));
}

// Writes files { name: text } beneath dir.
function writeFiles(dir, files) {
    for (const [name, text] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
        fs.writeFileSync(path.join(dir, name), text);
    }
}

function uri(file) { return pathToFileURL(file).href; }

// A server and a client on the protocol's connection. Diagnostics are
// kept by URI as they come; every request is answered after the
// diagnostics of what was sent before it have been published.
class Client {
    constructor(args = []) {
        this.process = childProcess.spawn(tabasm, ['--lsp', ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.stderr = '';
        this.process.stderr.on('data', (d) => { this.stderr += d; });
        this.exited = new Promise((resolve) => this.process.on('exit', (code) => resolve(code)));
        this.connection = lsp.createProtocolConnection(
            new rpc.StreamMessageReader(this.process.stdout),
            new rpc.StreamMessageWriter(this.process.stdin));
        this.diagnostics = new Map();
        this.published = [];
        this.connection.onNotification(lsp.PublishDiagnosticsNotification.type, (p) => {
            this.diagnostics.set(p.uri, p.diagnostics);
            this.published.push(p);
        });
        this.connection.listen();
        this.versions = new Map();
    }

    async initialize(capabilities = {}) {
        const result = await this.connection.sendRequest(lsp.InitializeRequest.type,
            { processId: process.pid, rootUri: null, capabilities, workspaceFolders: null });
        await this.connection.sendNotification(lsp.InitializedNotification.type, {});
        return result;
    }

    async open(file, text = fs.readFileSync(file, 'utf8')) {
        this.versions.set(uri(file), 1);
        await this.connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
            textDocument: { uri: uri(file), languageId: 'tabasm', version: 1, text },
        });
    }

    // Replaces the text from start to end ([line, character] pairs) with `text`.
    async edit(file, start, end, text) {
        const version = this.versions.get(uri(file)) + 1;
        this.versions.set(uri(file), version);
        await this.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
            textDocument: { uri: uri(file), version },
            contentChanges: [{
                range: { start: { line: start[0], character: start[1] }, end: { line: end[0], character: end[1] } },
                text,
            }],
        });
    }

    // A request at a place of a file.
    at(type, file, line, character, extra = {}) {
        return this.connection.sendRequest(type, {
            textDocument: { uri: uri(file) }, position: { line, character }, ...extra,
        });
    }

    request(type, params) { return this.connection.sendRequest(type, params); }

    // Waits until the server has published what was sent so far: any request does.
    async settle() {
        await this.connection.sendRequest(lsp.WorkspaceSymbolRequest.type, { query: '' });
    }

    async close() {
        await this.connection.sendRequest(lsp.ShutdownRequest.type);
        await this.connection.sendNotification(lsp.ExitNotification.type);
        const code = await this.exited;
        this.connection.dispose();
        assert.strictEqual(code, 0, `tabasm --lsp ends with status 0 after shutdown and exit: ${this.stderr}`);
    }
}

// The server on raw bytes: for messages the protocol's client never sends.
class RawServer {
    constructor() {
        this.process = childProcess.spawn(tabasm, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.buffer = Buffer.alloc(0);
        this.stderr = '';
        this.waiting = [];
        this.messages = [];
        this.process.stderr.on('data', (d) => { this.stderr += d; });
        this.process.stdout.on('data', (d) => {
            this.buffer = Buffer.concat([this.buffer, d]);
            for (;;) {
                const head = this.buffer.indexOf('\r\n\r\n');
                if (head < 0) break;
                const length = Number(/Content-Length: (\d+)/.exec(this.buffer.slice(0, head).toString())[1]);
                if (this.buffer.length < head + 4 + length) break;
                this.messages.push(JSON.parse(this.buffer.slice(head + 4, head + 4 + length).toString()));
                this.buffer = this.buffer.slice(head + 4 + length);
            }
            this.wake();
        });
        this.exited = new Promise((resolve) => this.process.on('exit', (code) => { this.wake(); resolve(code); }));
    }

    wake() { for (const w of this.waiting.splice(0)) w(); }

    write(bytes) { this.process.stdin.write(bytes); }

    send(body) {
        const text = typeof body === 'string' ? body : JSON.stringify(body);
        this.write(`Content-Length: ${Buffer.byteLength(text)}\r\n\r\n${text}`);
    }

    // The next message the server sends.
    async next() {
        while (this.messages.length === 0) {
            if (this.process.exitCode !== null) throw new Error(`the server ended: ${this.stderr}`);
            await new Promise((resolve) => this.waiting.push(resolve));
        }
        return this.messages.shift();
    }
}

module.exports = { tabasm, tempDir, writeFiles, uri, Client, RawServer, lsp };
