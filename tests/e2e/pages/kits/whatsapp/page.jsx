// A chat page laid out the way the web chat client lays out its own: the chat list in #pane-side,
// #main with a header, the message list (div[role=application] of div[role=row]s, bubbles in
// div.message-in / div.message-out with a div.copyable-text[data-pre-plain-text] wrapper, an empty
// span[aria-label="Name:"], the text in span.selectable-text.copyable-text > span, emoji as
// img.emoji inside the text, links as <a>, tick icons with aria-labels, a quoted block in a reply)
// and a footer whose message box is a real Lexical editor with its placeholder drawn by a sibling.
// Enter sends what Lexical's own state holds and clears the editor; Shift+Enter starts a new
// paragraph; F9 adds the next scripted received message.
import React, { useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { LexicalComposer } from "@lexical/react/LexicalComposer";
import { useLexicalComposerContext } from "@lexical/react/LexicalComposerContext";
import { ContentEditable } from "@lexical/react/LexicalContentEditable";
import { RichTextPlugin } from "@lexical/react/LexicalRichTextPlugin";
import { HistoryPlugin } from "@lexical/react/LexicalHistoryPlugin";
import { LexicalErrorBoundary } from "@lexical/react/LexicalErrorBoundary";
import {
  $createParagraphNode, $getRoot, COMMAND_PRIORITY_HIGH, INSERT_PARAGRAPH_COMMAND, KEY_ENTER_COMMAND,
} from "lexical";
import data from "./conversation.json";
import "./page.css";

const svg = (body, size = 40) => "data:image/svg+xml," + encodeURIComponent(
  `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}">${body}</svg>`);
const AVATAR = svg('<circle cx="20" cy="20" r="20" fill="#dfe5e7"/><circle cx="20" cy="15" r="7" fill="#fff"/>' +
                   '<path d="M6 35c3-8 25-8 28 0" fill="#fff"/>');
const EMOJI = svg('<circle cx="10" cy="10" r="9" fill="#ffcc4d"/><circle cx="7" cy="8" r="1.3" fill="#664500"/>' +
                  '<circle cx="13" cy="8" r="1.3" fill="#664500"/><path d="M6 12c2 3 6 3 8 0" stroke="#664500" fill="none"/>', 20);
const PIECES = /(https?:\/\/[^\s]+|\p{Extended_Pictographic}\uFE0F?)/u;

function today() {
  const now = new Date();
  return now.getDate() + "/" + (now.getMonth() + 1) + "/" + now.getFullYear();
}

function clock() {
  const now = new Date();
  return String(now.getHours()).padStart(2, "0") + ":" + String(now.getMinutes()).padStart(2, "0");
}

// The text as the client renders it: plain runs, emoji as images inside the sentence, links as anchors.
function RichText({ text }) {
  return text.split(PIECES).filter((piece) => piece !== "").map((piece, index) => {
    if (/^https?:\/\//.test(piece)) {
      return <a key={index} href={piece} target="_blank" rel="noopener noreferrer"
                className="selectable-text copyable-text">{piece}</a>;
    }
    if (PIECES.test(piece)) {
      return <img key={index} alt={piece} draggable="false" className="emoji selectable-text copyable-text"
                  src={EMOJI} />;
    }
    return <React.Fragment key={index}>{piece}</React.Fragment>;
  });
}

function Ticks({ label }) {
  const icon = label === "Sent" ? "msg-check" : "msg-dblcheck";
  return (
    <span data-icon={icon} aria-label={" " + label + " "} className={"ticks" + (label === "Read" ? " read" : "")}>
      <svg viewBox="0 0 16 11" height="11" width="16" preserveAspectRatio="xMidYMid meet" fill="none">
        <title>{icon}</title>
        <path d="M11 .6 4.6 8.5 1.9 5.9 1 6.8l3.7 3.6L12 1.5z" fill="currentColor" />
        {icon === "msg-dblcheck" && <path d="m15 .6-6.4 7.9-.8-.8-.9.9 1.8 1.8L16 1.5z" fill="currentColor" />}
      </svg>
    </span>
  );
}

function Quoted({ message }) {
  const author = message.from === "in" ? data.contact : "You";
  return (
    <div className="quoted" role="button" tabIndex="0" aria-label="Quoted message">
      <span className="quoted-bar" />
      <div className="quoted-body">
        <div className="quoted-author" role="button"><span dir="auto">{author}</span></div>
        <div className="quoted-text"><span dir="auto" className="quoted-mention"><RichText text={message.text} /></span></div>
      </div>
    </div>
  );
}

function Bubble({ message, index, messages }) {
  const out = message.from === "out";
  const author = out ? data.me : data.contact;
  return (
    <div role="row">
      <div data-id={(out ? "true" : "false") + "_447700900123@c.us_3EB0" + String(index).padStart(4, "0")}
           className={"focusable-list-item row " + (out ? "row-out" : "row-in")}>
        <div className={(out ? "message-out" : "message-in") + " focusable-list-item"}>
          <span aria-label={out ? "You:" : data.contact + ":"} />
          <div className="bubble">
            <div className="copyable-text" data-pre-plain-text={"[" + message.time + ", " + today() + "] " + author + ": "}>
              {message.quote !== undefined && <Quoted message={messages[message.quote]} />}
              <div className="text-holder">
                <span dir="ltr" className="selectable-text copyable-text">
                  <span><RichText text={message.text} /></span>
                </span>
                <span className="meta-space" />
              </div>
            </div>
            <div className="meta">
              <span dir="auto" className="time">{message.time}</span>
              {out && <Ticks label={message.tick || "Sent"} />}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

function DayLabel({ text }) {
  return (
    <div role="row">
      <div className="focusable-list-item centred">
        <div className="day"><span dir="auto">{text}</span></div>
      </div>
    </div>
  );
}

function Notice() {
  return (
    <div role="row">
      <div className="focusable-list-item centred">
        <div className="notice" role="button" tabIndex="0">
          <span data-icon="lock-small" className="lock">
            <svg viewBox="0 0 10 12" height="12" width="10"><title>lock-small</title>
              <path d="M5 .8A2.9 2.9 0 0 0 2.1 3.7v1.5H1.3v6h7.4v-6h-.8V3.7A2.9 2.9 0 0 0 5 .8zm0 1.3c.9 0 1.6.7 1.6 1.6v1.5H3.4V3.7c0-.9.7-1.6 1.6-1.6z" fill="currentColor" />
            </svg>
          </span>
          <span dir="auto">{data.notice}</span>
        </div>
      </div>
    </div>
  );
}

// Enter sends the editor's own text content and clears the editor; Shift+Enter starts a paragraph.
function SendOnEnter({ onSend }) {
  const [editor] = useLexicalComposerContext();
  useEffect(() => editor.registerCommand(KEY_ENTER_COMMAND, (event) => {
    if (event === null) return false;
    event.preventDefault();
    if (event.shiftKey) return editor.dispatchCommand(INSERT_PARAGRAPH_COMMAND, undefined);
    const text = $getRoot().getTextContent().trim();
    if (text === "") return true;
    onSend(text);
    editor.update(() => {
      const paragraph = $createParagraphNode();
      $getRoot().clear().append(paragraph);
      paragraph.select();
    });
    return true;
  }, COMMAND_PRIORITY_HIGH), [editor, onSend]);
  return null;
}

// The send button replaces the voice button while the box holds text, as in the client.
function ComposeButtons() {
  const [editor] = useLexicalComposerContext();
  const [empty, setEmpty] = useState(true);
  useEffect(() => editor.registerTextContentListener((text) => setEmpty(text.trim() === "")), [editor]);
  return empty ? (
    <button className="icon-button" aria-label="Voice message" tabIndex="-1"><span data-icon="ptt" className="icon" /></button>
  ) : (
    <button className="icon-button" aria-label="Send" tabIndex="-1"><span data-icon="send" className="icon send" /></button>
  );
}

const EDITOR = {
  namespace: "compose",
  theme: { paragraph: "selectable-text copyable-text", ltr: "ltr", rtl: "rtl" },
  onError: (error) => { throw error; },
};

function Composer({ onSend }) {
  return (
    <footer>
      <div className="copyable-area">
        <button className="icon-button" aria-label="Attach" tabIndex="-1"><span data-icon="plus" className="icon" /></button>
        <button className="icon-button" aria-label="Emojis, GIFs, Stickers" tabIndex="-1"><span data-icon="expressions" className="icon" /></button>
        <LexicalComposer initialConfig={EDITOR}>
          <div className="lexical-rich-text-input">
            <RichTextPlugin
              contentEditable={
                <ContentEditable className="compose-box" role="textbox" aria-label={data.placeholder}
                                 aria-placeholder={data.placeholder} aria-owns="emoji-suggestion"
                                 aria-autocomplete="list" spellCheck={true} tabIndex={10} data-tab="10"
                                 placeholder={<div className="compose-placeholder">{data.placeholder}</div>} />
              }
              ErrorBoundary={LexicalErrorBoundary} />
          </div>
          <HistoryPlugin />
          <SendOnEnter onSend={onSend} />
          <ComposeButtons />
        </LexicalComposer>
      </div>
    </footer>
  );
}

function ChatList() {
  return (
    <div id="side">
      <header className="side-header"><img src={AVATAR} alt="" draggable="false" className="avatar" />
        <span className="side-title">Chats</span></header>
      <div id="pane-side">
        <div aria-label="Chat list" role="grid" aria-rowcount={data.chats.length} aria-colcount="1">
          {data.chats.map((chat, index) => (
            <div key={chat.name} role="row" aria-selected={index === 0} className={"chat" + (index === 0 ? " selected" : "")}>
              <div role="gridcell" aria-colindex="1" tabIndex="-1" className="chat-cell">
                <img src={AVATAR} alt="" draggable="false" className="avatar" />
                <div className="chat-lines">
                  <div className="chat-line"><span dir="auto" title={chat.name} className="chat-name">{chat.name}</span>
                    <span className="chat-when">{chat.when}</span></div>
                  <div className="chat-line"><span title={chat.preview} className="chat-preview">
                    <span dir="ltr"><RichText text={chat.preview} /></span></span></div>
                </div>
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function Page() {
  const [messages, setMessages] = useState(data.messages);

  useEffect(() => {
    let received = 0;
    const onKey = (event) => {
      if (event.key !== "F9") return;
      event.preventDefault();
      const text = data.incoming[received++ % data.incoming.length];
      setMessages((list) => [...list, { from: "in", text, time: clock() }]);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    const list = document.querySelector(".messages");
    list.scrollTop = list.scrollHeight;
  }, [messages]);

  const send = useCallback((text) => {
    setMessages((list) => [...list, { from: "out", text, time: clock(), tick: "Sent" }]);
  }, []);

  return (
    <div id="app">
      <ChatList />
      <div id="main">
        <header className="main-header">
          <div role="button" className="header-avatar"><img src={AVATAR} alt="" draggable="false" className="avatar" /></div>
          <div role="button" className="header-info"><span dir="auto" title={data.contact} className="header-name">{data.contact}</span></div>
        </header>
        <div className="messages copyable-area">
          <div role="application" tabIndex="-1" className="message-list"
               aria-label="Message list. Press right arrow key on a message to open message context menu.">
            <Notice />
            {messages.map((message, index) => message.day
              ? <DayLabel key={index} text={message.day} />
              : <Bubble key={index} index={index} message={message} messages={messages} />)}
          </div>
        </div>
        <Composer onSend={send} />
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")).render(<Page />);
