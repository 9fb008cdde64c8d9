// A chat page made of @chatscope/chat-ui-kit-react components: chat list, header, messages with
// times, a day label and the kit's own message input (a contenteditable box whose placeholder is
// CSS generated content). Enter sends the box's text; F9 adds the next received message.
import React, { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "@chatscope/chat-ui-kit-styles/dist/default/styles.min.css";
import {
  MainContainer, Sidebar, ConversationList, Conversation, ChatContainer, ConversationHeader,
  MessageList, Message, MessageSeparator, MessageInput, Avatar,
} from "@chatscope/chat-ui-kit-react";
import data from "../conversation.json";

const AVATAR = "data:image/svg+xml," + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="20" fill="#8fb9a8"/></svg>');

function clock() {
  const now = new Date();
  const hours = now.getHours() % 12 || 12;
  return hours + ":" + String(now.getMinutes()).padStart(2, "0") + (now.getHours() < 12 ? " AM" : " PM");
}

function Page() {
  const [messages, setMessages] = useState(data.messages);
  const [draft, setDraft] = useState("");
  const [received, setReceived] = useState(0);

  useEffect(() => {
    const onKey = (event) => {
      if (event.key !== "F9") return;
      event.preventDefault();
      setReceived((count) => {
        const text = data.incoming[count % data.incoming.length];
        setMessages((list) => [...list, { from: "in", text, time: clock() }]);
        return count + 1;
      });
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const send = (html, textContent, innerText) => {
    const text = (innerText || textContent || "").trim();
    if (!text) return;
    setMessages((list) => [...list, { from: "out", text, time: clock() }]);
    setDraft("");
  };

  return (
    <MainContainer responsive={false}>
      <Sidebar position="left">
        <ConversationList>
          {data.chats.map((chat, index) => (
            <Conversation key={chat.name} name={chat.name} info={chat.preview} lastActivityTime={chat.when}
                          active={index === 0}>
              <Avatar src={AVATAR} name={chat.name} />
            </Conversation>
          ))}
        </ConversationList>
      </Sidebar>
      <ChatContainer>
        <ConversationHeader>
          <Avatar src={AVATAR} name={data.contact} />
          <ConversationHeader.Content userName={data.contact} />
        </ConversationHeader>
        <MessageList>
          {messages.map((message, index) =>
            message.day ? (
              <MessageSeparator key={index} content={message.day} />
            ) : (
              <Message key={index} model={{ direction: message.from === "in" ? "incoming" : "outgoing",
                                            position: "single", type: "text" }}>
                <Message.TextContent text={message.text} />
                <Message.Footer sentTime={message.time} />
              </Message>
            ))}
        </MessageList>
        <MessageInput placeholder={data.placeholder} value={draft} onChange={(html) => setDraft(html)}
                      onSend={send} />
      </ChatContainer>
    </MainContainer>
  );
}

createRoot(document.getElementById("root")).render(<Page />);
